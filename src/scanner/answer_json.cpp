#include "scanner/answer_json.h"

#ifdef KORVANE_HAVE_SIMDJSON

#include <QThreadStorage>

#include <cmath>

namespace korvane {

AnswerParse parse_answer(QByteArray& body, simdjson::dom::element& doc)
{
    // QThreadStorage, not thread_local: MinGW's runtime frees a thread's thread_local
    // storage before their destructors run, and the parser's would free its buffers twice.
    static QThreadStorage<simdjson::dom::parser*> parsers;
    if (!parsers.hasLocalData())
        parsers.setLocalData(new simdjson::dom::parser);
    simdjson::dom::parser& parser = *parsers.localData();
    if (body.capacity() - body.size() < qsizetype(simdjson::SIMDJSON_PADDING))
        body.reserve(body.size() + qsizetype(simdjson::SIMDJSON_PADDING));
    const simdjson::error_code error =
        parser.parse(reinterpret_cast<const uint8_t*>(body.constData()), size_t(body.size()), false).get(doc);
    if (error == simdjson::NUMBER_ERROR || error == simdjson::STRING_ERROR || error == simdjson::UTF8_ERROR)
        return AnswerParse::AskQt;
    return error ? AnswerParse::NotJson : AnswerParse::Parsed;
}

std::optional<qint64> exact_integer(simdjson::dom::element v)
{
    switch (v.type()) {
    case simdjson::dom::element_type::INT64:
        return qint64(int64_t(v));
    case simdjson::dom::element_type::DOUBLE: {
        const double d = double(v);
        if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0) || std::trunc(d) != d)
            return std::nullopt;
        return qint64(d);
    }
    default: // UINT64 is above the qint64 range
        return std::nullopt;
    }
}

} // namespace korvane

#endif
