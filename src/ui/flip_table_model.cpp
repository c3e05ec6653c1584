/*
 * Presents one list of flips as a table whose cells are worked out when a view asks. The table's
 * variant fixes a list of column kinds, and data() turns a column into its kind, then hands row
 * and kind to a helper for text, colour or tool tip. Metrics, depths and icons are looked up by
 * item id or by a key made from the flip. Each tab's proxy filters this shared model by city and
 * search text and orders rows through less(). The proxies do not sort on their own, so whoever
 * appends or renames rows calls resort() afterwards.
 */
#include "ui/flip_table_model.h"

#include "base/i18n.h"
#include "reference/data.h"

#include <QBrush>
#include <QColor>

#include <cmath>

namespace korvane {

namespace {

const QColor YELLOW(0xff, 0xff, 0x00);
const QColor PLUS(0x00, 0xff, 0x00);
const QColor MINUS(0xff, 0x00, 0x00);

// nearbyint() rounds to the nearest whole number and, in the default rounding mode, takes a half
// to the even side: 2.5 gives "2" and 3.5 gives "4".
QString whole_text(double v)
{
    return QString::number(qint64(std::nearbyint(v)));
}

// The order here must match m_kinds in the model's constructor entry for entry, since headerData()
// takes the text from one list and the alignment from the other by the same section number.
// FlipTabs also finds the ROI column by its exact text "ROI %", so changing that text means
// changing it there too.
QStringList headers_of(FlipColumns columns)
{
    switch (columns) {
    case FlipColumns::Scan:
        return {QString(),
                i18n::tr("Название", "Name"),
                QStringLiteral("Tier"),
                QStringLiteral("Ench"),
                i18n::tr("Кач.", "Qual."),
                i18n::tr("Город", "City"),
                i18n::tr("Цена покупки", "Buy price"),
                i18n::tr("🏴 Выкуп ЧР", "🏴 BM buy"),
                i18n::tr("💰 ЧР чистыми", "💰 BM net"),
                i18n::tr("🎯 Макс. закуп", "🎯 Max buy"),
                i18n::tr("💵 Прибыль", "💵 Profit"),
                QStringLiteral("ROI %"),
                i18n::tr("Выкуп шт/24ч", "Vol/24h"),
                i18n::tr("Мин.", "Age"),
                i18n::tr("Надёжн.", "Reliab."),
                i18n::tr("Стабил.", "Stabil.")};
    case FlipColumns::Live:
        return {QString(),
                i18n::tr("Название", "Name"),
                QStringLiteral("Tier"),
                QStringLiteral("Ench"),
                i18n::tr("Кач.", "Qual."),
                i18n::tr("Город", "City"),
                i18n::tr("Цена покупки", "Buy price"),
                i18n::tr("Ист. города", "City src"),
                i18n::tr("🏴 Выкуп ЧР", "🏴 BM buy"),
                i18n::tr("💰 ЧР чистыми", "💰 BM net"),
                i18n::tr("🎯 Макс. закуп", "🎯 Max buy"),
                i18n::tr("💵 Прибыль", "💵 Profit"),
                QStringLiteral("ROI %"),
                i18n::tr("Выкуп шт (live)", "Vol (live)"),
                i18n::tr("Возраст, мин", "Age, min"),
                i18n::tr("Надёжн.", "Reliab."),
                i18n::tr("Стабил.", "Stabil.")};
    case FlipColumns::History:
        return {i18n::tr("Предмет", "Item"),
                i18n::tr("Тир", "Tier"),
                i18n::tr("Кач.", "Qual."),
                i18n::tr("Город", "City"),
                i18n::tr("Цена покупки", "Buy price"),
                i18n::tr("ЧР чистыми", "BM net"),
                i18n::tr("Прибыль", "Profit"),
                QStringLiteral("ROI %"),
                i18n::tr("Надёжн.", "Reliab."),
                i18n::tr("Стабил.", "Stabil.")};
    }
    return {};
}

} // namespace

QString source_label(const std::optional<QString>& source)
{
    if (!source)
        return {};
    if (*source == QLatin1String("live"))
        return QStringLiteral("📡 live");
    if (*source == QLatin1String("cache"))
        return i18n::tr("💾 кэш", "💾 cache");
    if (*source == QLatin1String("feed"))
        return i18n::tr("🌐 поток", "🌐 feed");
    return *source;
}

QString depth_hint(const LiveDepth& depth)
{
    return i18n::tr("до %1 шт., прибыль %2", "up to %1 units, profit %2")
        .arg(fmt_silver(depth.units), fmt_silver(depth.profit));
}

FlipTableModel::FlipTableModel(FlipColumns columns, Fold fold, QObject* parent)
    : QAbstractTableModel(parent)
    , m_columns(columns)
    , m_fold(fold)
    , m_headers(headers_of(columns))
    , m_max_buy_tip(
          i18n::tr("Покупай НЕ ДОРОЖЕ этой цены — тогда прибыль останется не меньше «Мин. прибыли» из фильтра",
                   "Buy NO HIGHER than this price — then profit stays at least the filter's \"Min. profit\""))
    , m_live_source(QStringLiteral("live"))
    , m_live_label(source_label(m_live_source))
{
    // These lists decide which columns exist: columnCount() and data() go by m_kinds. Adding or
    // moving a column means the same change in headers_of(), and in name_column() if the name
    // moves.
    switch (columns) {
    case FlipColumns::Scan:
        m_kinds = {Kind::Icon,   Kind::Name,    Kind::Tier,        Kind::Ench,     Kind::Quality, Kind::City,
                   Kind::Buy,    Kind::BmGross, Kind::Bm,          Kind::MaxBuy,   Kind::Profit,  Kind::Pct,
                   Kind::Volume, Kind::Age,     Kind::Reliability, Kind::Stability};
        break;
    case FlipColumns::Live:
        m_kinds = {Kind::Icon, Kind::Name,       Kind::Tier,    Kind::Ench,        Kind::Quality,  Kind::City,
                   Kind::Buy,  Kind::CitySource, Kind::BmGross, Kind::Bm,          Kind::MaxBuy,   Kind::Profit,
                   Kind::Pct,  Kind::Volume,     Kind::Age,     Kind::Reliability, Kind::Stability};
        break;
    case FlipColumns::History:
        m_kinds = {Kind::Name, Kind::Tier,   Kind::Quality, Kind::City,        Kind::Buy,
                   Kind::Bm,   Kind::Profit, Kind::Pct,     Kind::Reliability, Kind::Stability};
        break;
    }
}

int FlipTableModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_flips.size());
}

int FlipTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_kinds.size());
}

// The search text must pass through the same folding as the names, because the proxy compares the
// two with a plain contains().
QString FlipTableModel::fold(const QString& text) const
{
    return m_fold == Fold::CaseFold ? text.toCaseFolded() : text.toLower();
}

// Decides whether less() compares _key() numbers or texts. History keeps the tier as text, so
// there "T10" would sort before "T4", while the other tables compare 10 with 4.
bool FlipTableModel::_numeric(Kind kind) const
{
    switch (kind) {
    case Kind::Icon:
    case Kind::Name:
    case Kind::City:
    case Kind::CitySource:
    case Kind::Reliability:
        return false;
    case Kind::Tier:
        return m_columns != FlipColumns::History;
    default:
        return true;
    }
}

bool FlipTableModel::_centred(Kind kind) const
{
    switch (kind) {
    case Kind::Icon:
    case Kind::Name:
        return false;
    case Kind::City:
    case Kind::Reliability:
        return m_columns != FlipColumns::History;
    default:
        return _numeric(kind);
    }
}

// Serves both sorting and the price texts, so a silver amount passes through a double on its way
// to the cell; whole numbers up to 2^53 come through unchanged. A missing volume or metric counts
// as 0.
double FlipTableModel::_key(int row, Kind kind) const
{
    const Flip& f = m_flips[row];
    switch (kind) {
    case Kind::Tier:
        // Skips the first character and reads the rest: "T4" gives 4. A tier without a number
        // there gives 0, as toInt() does on failure.
        return f.tier.mid(1).toInt();
    case Kind::Ench:
        return f.ench;
    case Kind::Quality:
        return f.quality;
    case Kind::Buy:
        return double(f.buy);
    case Kind::BmGross:
        return double(f.bm_gross);
    case Kind::Bm:
        return double(f.bm);
    case Kind::MaxBuy:
        // The scanner's table puts the net price in place of a limit that is zero or negative:
        // with max_buy 0 and bm 12000 the cell shows and sorts as 12000. The live table uses
        // max_buy as it is.
        return double(m_columns == FlipColumns::Scan && f.max_buy <= 0 ? f.bm : f.max_buy);
    case Kind::Profit:
        return double(f.profit);
    case Kind::Pct:
        return f.pct;
    case Kind::Volume:
        return double(f.volume.value_or(0));
    case Kind::Age:
        return double(f.age);
    case Kind::Stability: {
        const auto m = m_metrics.constFind(f.item_id);
        return m == m_metrics.constEnd() ? 0.0 : m->stability;
    }
    default:
        return 0;
    }
}

QString FlipTableModel::_text(int row, Kind kind) const
{
    const Flip& f = m_flips[row];
    switch (kind) {
    case Kind::Icon:
        return {};
    case Kind::Name:
        return name(row);
    case Kind::Tier:
        return f.tier;
    case Kind::Ench:
        return QStringLiteral("@") + QString::number(f.ench);
    case Kind::Quality:
        if (m_columns == FlipColumns::History) // a quality outside the list keeps its space
            return QString::number(f.quality) + QLatin1Char(' ') + QUALITIES().value(f.quality);
        return quality_label(f.quality);
    case Kind::City:
        return f.city;
    case Kind::CitySource:
        return f.city_source == m_live_source ? m_live_label : source_label(f.city_source);
    case Kind::Buy:
    case Kind::BmGross:
    case Kind::Bm:
    case Kind::MaxBuy:
    case Kind::Profit:
        // Goes through _key() so that the text shows the very value the column sorts by, the
        // scanner's replaced limit included.
        return fmt_silver(qint64(_key(row, kind)));
    case Kind::Pct:
        return one_decimal(f.pct);
    case Kind::Volume:
        return QString::number(f.volume.value_or(0));
    case Kind::Age:
        return QString::number(f.age);
    case Kind::Reliability: {
        const auto m = m_metrics.constFind(f.item_id);
        if (m != m_metrics.constEnd())
            return m->stars;
        return m_columns == FlipColumns::History ? QString() : QStringLiteral("—");
    }
    // Rounding is for display alone: 79.6 and 80.4 both read "80%", yet they sort apart because
    // _key() returns the unrounded value.
    case Kind::Stability: {
        const auto m = m_metrics.constFind(f.item_id);
        if (m != m_metrics.constEnd())
            return whole_text(m->stability) + QLatin1Char('%');
        return m_columns == FlipColumns::History ? QString() : QStringLiteral("—");
    }
    }
    return {};
}

QVariant FlipTableModel::_foreground(int row, Kind kind) const
{
    const Flip& f = m_flips[row];
    switch (kind) {
    case Kind::MaxBuy:
        return QBrush(YELLOW);
    case Kind::Profit:
        return QBrush(f.profit >= 0 ? PLUS : MINUS);
    case Kind::Pct:
        if (m_columns == FlipColumns::History)
            return {};
        return QBrush(f.pct >= 0 ? PLUS : MINUS);
    case Kind::Reliability:
        if (m_columns == FlipColumns::History || m_metrics.contains(f.item_id))
            return QBrush(YELLOW);
        return {};
    default:
        return {};
    }
}

QVariant FlipTableModel::_tool_tip(int row, Kind kind) const
{
    const Flip& f = m_flips[row];
    switch (kind) {
    case Kind::MaxBuy:
        return m_max_buy_tip;
    case Kind::Profit:
        if (const auto d = m_depths.constFind(DepthKey{f.item_id, f.quality, f.city}); d != m_depths.constEnd())
            return depth_hint(*d);
        return {};
    case Kind::Reliability: {
        if (m_columns == FlipColumns::History)
            return {};
        const auto m = m_metrics.constFind(f.item_id);
        if (m == m_metrics.constEnd())
            return {};
        return QStringLiteral("Надёжность %1% · появлялся %2 раз · ср. ROI %3%")
            .arg(whole_text(m->reliability))
            .arg(m->appearances)
            .arg(whole_text(m->avg_roi));
    }
    default:
        return {};
    }
}

QVariant FlipTableModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_flips.size() || index.column() >= m_kinds.size())
        return {};
    const int row = index.row();
    const Kind kind = m_kinds[index.column()];
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        if (kind == Kind::Icon)
            return {};
        return _text(row, kind);
    case Qt::DecorationRole: {
        if (kind != Kind::Icon)
            return {};
        const QString& id = m_flips[row].item_id;
        auto it = m_icons.constFind(id);
        // m_icons tells three cases apart: no entry means there is no answer yet, an empty entry
        // means no icon was found, and otherwise the pixmap is there. The source's answer is
        // stored even when empty, so a missing icon is not looked for at every repaint;
        // forget_icons() or clear_icons() makes the source be asked again.
        if (it == m_icons.constEnd()) {
            if (!m_icon_source)
                return {};
            it = m_icons.insert(id, m_icon_source(id));
        }
        if (*it)
            return **it;
        return {};
    }
    case Qt::TextAlignmentRole:
        if (_centred(kind))
            return int(Qt::AlignCenter);
        return {};
    case Qt::ForegroundRole:
        return _foreground(row, kind);
    case Qt::ToolTipRole:
        return _tool_tip(row, kind);
    // The two custom roles answer on the name column alone, so a caller has to build its index
    // with name_column().
    case ITEM_ID_ROLE:
        if (kind == Kind::Name)
            return m_flips[row].item_id;
        return {};
    case FLIP_ROLE:
        if (kind == Kind::Name)
            return QVariant::fromValue(m_flips[row]);
        return {};
    default:
        return {};
    }
}

QVariant FlipTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= m_kinds.size())
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (role) {
    case Qt::DisplayRole:
        return m_headers[section];
    case Qt::TextAlignmentRole:
        // A header follows its column's cells, and an empty table's headers keep Qt's
        // alignment, as the item tables did.
        if (!m_flips.isEmpty() && _centred(m_kinds[section]))
            return int(Qt::AlignCenter | Qt::AlignVCenter);
        return {};
    case Qt::SizeHintRole:
        if (section < m_header_sizes.size())
            return m_header_sizes[section];
        return {};
    case Qt::ToolTipRole:
        if (const auto tip = m_header_tips.constFind(section); tip != m_header_tips.constEnd())
            return *tip;
        return {};
    default:
        return {};
    }
}

void FlipTableModel::set_header_tool_tip(int section, const QString& tip)
{
    if (m_header_tips.value(section) == tip)
        return;
    m_header_tips.insert(section, tip);
    emit headerDataChanged(Qt::Horizontal, section, section);
}

bool FlipTableModel::less(int left, int right, int column) const
{
    const Kind kind = m_kinds.value(column, Kind::Icon);
    if (kind == Kind::Icon)
        return false;
    if (_numeric(kind))
        return _key(left, kind) < _key(right, kind);
    if (kind == Kind::Name)
        return name(left) < name(right);
    if (kind == Kind::City)
        return m_flips[left].city < m_flips[right].city;
    return _text(left, kind) < _text(right, kind);
}

QString FlipTableModel::name(int row) const
{
    const Flip& f = m_flips[row];
    if (m_renamed.isEmpty())
        return f.name;
    return m_renamed.value(f.item_id, f.name);
}

// The reference points into m_folded, so it must not be held across set_flips(), rename() or a
// later call that grows the list.
const QString& FlipTableModel::folded_name(int row) const
{
    // Folded when a search first needs them: folding tens of thousands of names at every
    // refill took longer than the rest of it.
    if (m_folded.size() != m_flips.size())
        m_folded.resize(m_flips.size());
    // A null string marks a name not folded yet. Growing the list after append() adds null entries
    // at its end and leaves the earlier names folded.
    QString& folded = m_folded[row];
    if (folded.isNull())
        folded = fold(name(row));
    return folded;
}

// Renames belong to the previous rows and are dropped here, while metrics, depths and icons stay.
// The clearing happens inside the reset because proxies and views may read names again as soon as
// endResetModel() signals.
void FlipTableModel::set_flips(const FlipList& flips)
{
    const bool was_empty = m_flips.isEmpty();
    beginResetModel();
    m_flips = flips;
    m_renamed.clear();
    m_folded.clear();
    endResetModel();
    // headerData() centres headings only when there are rows, so the headers must be read again
    // when the table turns from empty to filled or back.
    if (was_empty != m_flips.isEmpty())
        emit headerDataChanged(Qt::Horizontal, 0, columnCount() - 1);
}

void FlipTableModel::append(const FlipList& flips)
{
    // beginInsertRows() needs a last row not before the first, which an empty list would break.
    // With 100 rows present and 20 added the range is 100 to 119.
    if (flips.isEmpty())
        return;
    const bool was_empty = m_flips.isEmpty();
    const int first = int(m_flips.size());
    beginInsertRows({}, first, first + int(flips.size()) - 1);
    m_flips += flips;
    endInsertRows();
    if (was_empty)
        emit headerDataChanged(Qt::Horizontal, 0, columnCount() - 1);
}

void FlipTableModel::clear()
{
    set_flips({});
}

void FlipTableModel::add_icons(const QHash<QString, std::optional<QPixmap>>& icons)
{
    if (icons.isEmpty())
        return;
    for (auto it = icons.cbegin(); it != icons.cend(); ++it)
        m_icons.insert(it.key(), it.value());
    const int icon_column = int(m_kinds.indexOf(Kind::Icon));
    if (icon_column >= 0 && !m_flips.isEmpty())
        emit dataChanged(index(0, icon_column), index(rowCount() - 1, icon_column), {Qt::DecorationRole});
}

void FlipTableModel::forget_icons(const QStringList& item_ids)
{
    for (const QString& id : item_ids)
        m_icons.remove(id);
}

void FlipTableModel::rename(const QHash<QString, QString>& names)
{
    int first = -1;
    int last = -1;
    // Compares with the name shown now, so this must run before m_renamed changes. If rows 3 and
    // 40 differ, first and last become 3 and 40 and one signal covers the span; if none differs,
    // the names are not stored either.
    for (int r = 0; r < m_flips.size(); ++r) {
        const auto it = names.constFind(m_flips[r].item_id);
        if (it == names.constEnd() || *it == name(r))
            continue;
        first = first < 0 ? r : first;
        last = r;
    }
    if (first < 0)
        return;
    // Names of items not in the table are stored too, so that rows appended later show them.
    for (auto it = names.cbegin(); it != names.cend(); ++it)
        m_renamed.insert(it.key(), it.value());
    // Dropped so that the next search folds the new name. m_folded can be shorter than the list,
    // or empty if no search has run, hence the second bound.
    for (int r = first; r <= last && r < m_folded.size(); ++r)
        if (names.contains(m_flips[r].item_id))
            m_folded[r] = QString();
    emit dataChanged(index(first, name_column()), index(last, name_column()));
}

void FlipTableModel::pin_header_sizes(const QList<QSize>& sizes)
{
    m_header_sizes = sizes;
    emit headerDataChanged(Qt::Horizontal, 0, columnCount() - 1);
}

FlipTabProxy::FlipTabProxy(FlipTableModel* model, const QString& city, QObject* parent)
    : QSortFilterProxyModel(parent)
    , m_model(model)
    , m_city(city)
{
    setDynamicSortFilter(false);
    setSourceModel(model);
}

void FlipTabProxy::resort()
{
    // sortColumn() is -1 until a sort is asked for. With dynamic sorting off, sort() does its work
    // again even for the same column and order.
    if (sortColumn() >= 0)
        sort(sortColumn(), sortOrder());
}

void FlipTabProxy::set_needle(const QString& needle)
{
    if (needle == m_needle)
        return;
    m_needle = needle;
    // The filter goes first so that rows let back in are part of the sort that follows.
    invalidateFilter();
    resort();
}

int FlipTabProxy::source_row(int row) const
{
    const QModelIndex source = mapToSource(index(row, 0));
    return source.isValid() ? source.row() : -1;
}

void FlipTabProxy::set_shown(bool shown, bool refilter)
{
    if (shown == m_shown)
        return;
    m_shown = shown;
    // Without refilter only the flag changes, and the tab keeps its old rows until the model is
    // reset.
    if (refilter) {
        invalidateFilter();
        resort();
    }
}

// The name check comes last and is skipped for a blank needle, so a city tab has names folded only
// for its own rows.
bool FlipTabProxy::filterAcceptsRow(int source_row, const QModelIndex&) const
{
    if (!m_shown)
        return false;
    if (!m_city.isEmpty() && m_model->flip(source_row).city != m_city)
        return false;
    return m_needle.isEmpty() || m_model->folded_name(source_row).contains(m_needle);
}

bool FlipTabProxy::lessThan(const QModelIndex& left, const QModelIndex& right) const
{
    return m_model->less(left.row(), right.row(), left.column());
}

} // namespace korvane
