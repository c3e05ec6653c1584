#pragma once

// What the scan's two simdjson readers (prices, history) share, so that both keep exactly
// to what Qt's JSON reader makes of the same answer. Only built with simdjson.

#ifdef KORVANE_HAVE_SIMDJSON

#include <QByteArray>

#include <simdjson.h>

#include <optional>

namespace korvane {

enum class AnswerParse {
    Parsed,
    NotJson,
    // Valid JSON that simdjson refuses (a number beyond 64 bits, a lone surrogate escape):
    // Qt's reader reads it, and the rare answer goes that slow way.
    AskQt,
};

// Parses `body` with this thread's parser; `doc` stays valid until the thread's next parse.
// The padding the parser needs is made room for in `body`'s capacity; its bytes stay.
AnswerParse parse_answer(QByteArray& body, simdjson::dom::element& doc);

// As QJsonValue::toInteger: a whole number within the qint64 range, read exactly.
std::optional<qint64> exact_integer(simdjson::dom::element v);

} // namespace korvane

#endif
