/*
 * Reads a workbook back by walking the zip's central directory, inflating single parts and parsing
 * their XML into cells. read_xlsx drives it: the workbook part gives the sheet names, the shared
 * strings are collected next, and each sheet is then decoded against them. A missing workbook or
 * sheet part makes the whole result absent, while a missing string table just leaves the list
 * empty.
 */
#include "xlsx_read.h"

#include <QFile>
#include <QXmlStreamReader>

#include <zlib.h>

#include <cstring>

namespace korvane::test {

namespace {

// Builds a little-endian number from its highest byte down: bytes 34 12 give 0x12, then 0x1234.
// The caller must keep at + bytes within the array.
quint32 le(const QByteArray& b, qsizetype at, int bytes)
{
    quint32 v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | quint8(b.at(at + i));
    return v;
}

// Decompresses in one call into a buffer of the size the directory declares; a stream that needs
// more room or is cut short never reaches Z_STREAM_END and gives nullopt.
std::optional<QByteArray> inflate_raw(const QByteArray& data, quint32 size)
{
    QByteArray out(qsizetype(size), '\0');
    z_stream z{};
    // Negative window bits select raw deflate, as zip entries carry no zlib header or trailer.
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK)
        return std::nullopt;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    z.avail_in = uInt(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    const int rc = inflate(&z, Z_FINISH);
    inflateEnd(&z);
    if (rc != Z_STREAM_END)
        return std::nullopt;
    return out;
}

// Column letters and row number of a reference such as "AB12" stay as they are.
QHash<QString, QVariant> sheet_cells(const QByteArray& xml, const QStringList& shared)
{
    QHash<QString, QVariant> cells;
    QXmlStreamReader r(xml);
    QString ref, type, value, inline_text;
    bool in_cell = false;
    while (!r.atEnd()) {
        r.readNext();
        if (r.isStartElement() && r.name() == QLatin1String("c")) {
            in_cell = true;
            ref = r.attributes().value(QLatin1String("r")).toString();
            type = r.attributes().value(QLatin1String("t")).toString();
            value.clear();
            inline_text.clear();
        } else if (in_cell && r.isStartElement() && r.name() == QLatin1String("v")) {
            value = r.readElementText();
        } else if (in_cell && r.isStartElement() && r.name() == QLatin1String("t")) {
            // Rich text splits one string over several t elements, so the pieces are joined.
            inline_text += r.readElementText();
        } else if (r.isEndElement() && r.name() == QLatin1String("c")) {
            in_cell = false;
            // A cell is stored at its end tag, once type and text are both known. Type s makes the
            // value an index into the shared strings, so 2 yields the third one and an index out
            // of range a null string. A cell without type or value gets no entry.
            if (type == QLatin1String("s"))
                cells[ref] = shared.value(value.toInt());
            else if (type == QLatin1String("inlineStr") || type == QLatin1String("str"))
                cells[ref] = type == QLatin1String("str") ? value : inline_text;
            else if (!value.isEmpty())
                cells[ref] = value.toDouble();
        }
    }
    return cells;
}

} // namespace

std::optional<QByteArray> zip_entry(const QString& zip_path, const QString& entry)
{
    QFile f(zip_path);
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray b = f.readAll();
    // The end record sits in the last 22 bytes plus a comment of at most 64 KiB.
    qsizetype eocd = -1;
    // Searches backwards from the last position where 22 bytes fit; a shorter file gives a
    // negative start and skips the loop.
    for (qsizetype i = b.size() - 22; i >= 0 && i >= b.size() - 22 - 65535; --i)
        if (le(b, i, 4) == 0x06054b50) {
            eocd = i;
            break;
        }
    if (eocd < 0)
        return std::nullopt;
    const quint32 count = le(b, eocd + 10, 2);
    qsizetype at = le(b, eocd + 16, 4);
    const QByteArray wanted = entry.toUtf8();
    for (quint32 n = 0; n < count; ++n) {
        if (at + 46 > b.size() || le(b, at, 4) != 0x02014b50)
            return std::nullopt;
        const quint32 method = le(b, at + 10, 2);
        const quint32 csize = le(b, at + 20, 4);
        const quint32 usize = le(b, at + 24, 4);
        const quint32 name_len = le(b, at + 28, 2);
        const quint32 extra_len = le(b, at + 30, 2);
        const quint32 comment_len = le(b, at + 32, 2);
        const quint32 local = le(b, at + 42, 4);
        const QByteArray name = b.mid(at + 46, name_len);
        at += 46 + name_len + extra_len + comment_len;
        if (name != wanted)
            continue;
        if (qsizetype(local) + 30 > b.size() || le(b, local, 4) != 0x04034b50)
            return std::nullopt;
        // The local header has its own name and extra lengths, which may differ from the
        // directory's, so the data start is computed from them: lengths 8 and 0 put it 38 bytes
        // after local.
        const qsizetype data = local + 30 + le(b, local + 26, 2) + le(b, local + 28, 2);
        const QByteArray raw = b.mid(data, csize);
        if (method == 0)
            return raw;
        if (method == 8)
            return inflate_raw(raw, usize);
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<XlsxBook> read_xlsx(const QString& path)
{
    const auto workbook = zip_entry(path, QStringLiteral("xl/workbook.xml"));
    if (!workbook)
        return std::nullopt;
    XlsxBook book;
    QXmlStreamReader r(*workbook);
    while (!r.atEnd()) {
        r.readNext();
        if (r.isStartElement() && r.name() == QLatin1String("sheet"))
            book.sheet_names << r.attributes().value(QLatin1String("name")).toString();
    }
    QStringList shared;
    if (const auto strings = zip_entry(path, QStringLiteral("xl/sharedStrings.xml"))) {
        QXmlStreamReader s(*strings);
        QString current;
        bool in_si = false;
        while (!s.atEnd()) {
            s.readNext();
            if (s.isStartElement() && s.name() == QLatin1String("si")) {
                in_si = true;
                current.clear();
            } else if (in_si && s.isStartElement() && s.name() == QLatin1String("t")) {
                current += s.readElementText();
            } else if (s.isEndElement() && s.name() == QLatin1String("si")) {
                in_si = false;
                // An item without text is still appended, because cells refer to strings by
                // position.
                shared << current;
            }
        }
    }
    // The writer numbers the sheet parts in workbook order.
    for (qsizetype i = 0; i < book.sheet_names.size(); ++i) {
        const auto xml = zip_entry(path, QStringLiteral("xl/worksheets/sheet%1.xml").arg(i + 1));
        if (!xml)
            return std::nullopt;
        book.cells << sheet_cells(*xml, shared);
    }
    return book;
}

} // namespace korvane::test
