#include "ui/chart_view.h"

#include "base/i18n.h"
#include "ui/theme.h"

#include <QWidget>

#include <algorithm>
#include <cmath>

#if KORVANE_HAVE_CHARTS
#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QLineSeries>
#include <QPen>
#include <QValueAxis>
#endif

namespace korvane::charts {

bool available()
{
    return KORVANE_HAVE_CHARTS != 0;
}

QString addon_note()
{
    return i18n::tr(" (Qt Charts: пакет qt6-charts-dev)", " (Qt Charts: package qt6-charts-dev)");
}

#if KORVANE_HAVE_CHARTS

namespace {

QChart* styled_chart(const QString& title)
{
    auto* chart = new QChart;
    chart->setTitle(title);
    chart->setBackgroundBrush(QColor(QString::fromLatin1(PANEL)));
    chart->setTitleBrush(QColor(QString::fromLatin1(TEXT)));
    chart->legend()->hide();
    // Values in the interface's grouping: "30 000 000", not "30000000".
    chart->setLocalizeNumbers(true);
    chart->setLocale(i18n::get_lang() == QLatin1String("en") ? QLocale(QLocale::English) : QLocale(QLocale::Russian));
    return chart;
}

// Ticks on round values (0, 5 000 000, 10 000 000 rather than 534806, 5726808, ...) read at a
// glance; called once the series is attached, so the range is the data's.
void whole_number_ticks(QValueAxis* axis)
{
    axis->applyNiceNumbers();
    axis->setLabelFormat(QStringLiteral("%.0f"));
    // No data, one point or a flat line span less than one between ticks, and whole-number
    // labels would repeat one value down the axis ("32 32 32"): then one tick per whole number.
    const double low = std::floor(axis->min());
    const double high = std::ceil(axis->max());
    if (high - low < axis->tickCount() - 1) {
        const double span = std::max(2.0, high - low);
        axis->setRange(low, low + span);
        axis->setTickCount(int(span) + 1);
    }
}

QWidget* view_of(QChart* chart, const QSize& minimum, QWidget* parent)
{
    auto* view = new QChartView(chart, parent);
    view->setRenderHint(QPainter::Antialiasing);
    view->setMinimumSize(minimum);
    return view;
}

} // namespace

QWidget* line_chart(const QString& title, const QList<double>& ys, const QString& colour, const QSize& minimum,
                    QWidget* parent, const QStringList& x_labels)
{
    QChart* chart = styled_chart(title);
    auto* series = new QLineSeries;
    for (qsizetype i = 0; i < ys.size(); ++i)
        series->append(double(i), ys[i]);
    if (!colour.isEmpty()) {
        QPen pen{QColor(colour)};
        pen.setWidth(2);
        series->setPen(pen);
    }
    // A lone point draws no line: it is marked instead.
    series->setPointsVisible(ys.size() == 1);
    chart->addSeries(series);
    chart->createDefaultAxes();
    // Silver and positions are whole numbers; the default format adds a decimal to each label.
    for (QAbstractAxis* axis : chart->axes(Qt::Horizontal))
        if (auto* positions = qobject_cast<QValueAxis*>(axis)) {
            // Positions start at 0; one point would otherwise sit in the middle of -1 to 1.
            positions->setRange(0, double(std::max<qsizetype>(1, ys.size() - 1)));
            whole_number_ticks(positions);
            if (x_labels.size() == ys.size() && ys.size() > 1) {
                // A position means nothing to a player; its day does. About six labels fit.
                positions->setLabelsVisible(false);
                auto* days = new QCategoryAxis;
                days->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
                days->setStartValue(-1e-6);
                const qsizetype step = std::max<qsizetype>(1, (ys.size() + 5) / 6);
                for (qsizetype i = 0; i < ys.size(); i += step)
                    days->append(x_labels.at(i), double(i));
                days->setRange(positions->min(), positions->max());
                days->setLabelsColor(positions->labelsColor());
                days->setGridLineVisible(false);
                chart->addAxis(days, Qt::AlignBottom);
                series->attachAxis(days);
            }
        }
    for (QAbstractAxis* axis : chart->axes(Qt::Vertical))
        if (auto* values = qobject_cast<QValueAxis*>(axis))
            whole_number_ticks(values);
    return view_of(chart, minimum, parent);
}

QWidget* bar_chart(const QString& title, const QString& set_name, const QStringList& categories,
                   const QList<double>& values, const QString& colour, const QSize& minimum, QWidget* parent)
{
    QChart* chart = styled_chart(title);
    auto* set = new QBarSet(set_name);
    for (double v : values)
        *set << v;
    set->setColor(QColor(colour));
    auto* series = new QBarSeries;
    series->append(set);
    chart->addSeries(series);
    auto* x = new QBarCategoryAxis;
    x->append(categories);
    // A month of day labels side by side would each be elided to "…".
    if (categories.size() > 10) {
        x->setLabelsAngle(-90);
        QFont small = x->labelsFont();
        small.setPixelSize(10);
        x->setLabelsFont(small);
        x->setTruncateLabels(false);
    }
    chart->addAxis(x, Qt::AlignBottom);
    series->attachAxis(x);
    auto* y = new QValueAxis;
    chart->addAxis(y, Qt::AlignLeft);
    series->attachAxis(y);
    whole_number_ticks(y);
    return view_of(chart, minimum, parent);
}

#else

QWidget* line_chart(const QString&, const QList<double>&, const QString&, const QSize&, QWidget*, const QStringList&)
{
    return nullptr;
}

QWidget* bar_chart(const QString&, const QString&, const QStringList&, const QList<double>&, const QString&,
                   const QSize&, QWidget*)
{
    return nullptr;
}

#endif

} // namespace korvane::charts
