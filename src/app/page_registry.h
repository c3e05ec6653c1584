#pragma once

#include <QList>
#include <QString>
#include <QWidget>

#include <functional>
#include <type_traits>

namespace korvane {

class Database;
class LiveSession;

// A page as the main window holds it: the widget, and its reload() when the page has one.
struct BuiltPage {
    QWidget* widget = nullptr;
    std::function<void()> reload;
};

// One row of the navigation list. The main window builds the rows of its edition in
// `build_rank` order and lists them in table order, so row number and stack index agree.
struct PageEntry {
    QString key;   // stable name for lookups: "scanner", "deals", …
    QString emoji; // one code point, no variation selector
    QString ru;
    QString en;
    bool full_only = false; // absent from the Lite edition
    int build_rank = 0;
    std::function<BuiltPage(Database& db, const PageEntry& entry)> factory;

    QString name() const;     // in the interface language
    QString nav_text() const; // emoji, two spaces, name
};

namespace detail {
template <typename Page> Page* construct_page(Database& db)
{
    if constexpr (std::is_constructible_v<Page, Database&, QWidget*>)
        return new Page(db, nullptr);
    else
        return new Page(&db, nullptr);
}
} // namespace detail

// Builds a page constructed from the database (by reference or pointer) that refreshes on
// every visit through its public reload(). A finished page plugs in by naming its class here:
//     factory = make_page<DealsPage>
// A reload() that is private or protected fails here rather than being skipped without a word.
template <typename Page> BuiltPage make_page(Database& db, const PageEntry&)
{
    static_assert(
        requires(Page * p) { p->reload(); },
        "make_page needs a public reload(); a page that has none is registered with make_plain_page");
    Page* page = detail::construct_page<Page>(db);
    return {page, [page] { page->reload(); }};
}

// Builds a page that is only shown on a visit (it has no reload()).
template <typename Page> BuiltPage make_plain_page(Database& db, const PageEntry&)
{
    static_assert(
        !requires(Page * p) { p->reload(); },
        "this page has a reload(): register it with make_page so that visits call it");
    return {detail::construct_page<Page>(db), {}};
}

// A section whose page is not built yet: a placeholder titled with the section's name.
BuiltPage make_placeholder(Database& db, const PageEntry& entry);

// Every page of the program in navigation order (both editions). The Live Scanner is a view
// of `live` when given; without it, it makes a session of its own.
QList<PageEntry> program_pages(LiveSession* live = nullptr);

// The entries one edition shows, in navigation order.
QList<PageEntry> pages_for_edition(const QList<PageEntry>& all, bool lite);

} // namespace korvane
