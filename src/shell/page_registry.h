#pragma once

#include <QList>
#include <QString>
#include <QWidget>

#include <functional>
#include <type_traits>

namespace korvane {

class Database;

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

    QString name() const;       // in the interface language
    QString nav_text() const;   // emoji, two spaces, name
};

// Builds any page constructed from the database (by reference or pointer) and picks up its
// reload() if it has one. A finished page plugs in by naming its class here:
//     factory = make_page<ScannerPage>
template <typename Page> BuiltPage make_page(Database& db, const PageEntry&)
{
    Page* page = nullptr;
    if constexpr (std::is_constructible_v<Page, Database&, QWidget*>)
        page = new Page(db, nullptr);
    else
        page = new Page(&db, nullptr);
    BuiltPage built{page, {}};
    if constexpr (requires { page->reload(); })
        built.reload = [page] { page->reload(); };
    return built;
}

// A section whose page is not built yet: a placeholder titled with the section's name.
BuiltPage make_placeholder(Database& db, const PageEntry& entry);

// Every page of the program in navigation order (both editions).
QList<PageEntry> program_pages();

// The entries one edition shows, in navigation order.
QList<PageEntry> pages_for_edition(const QList<PageEntry>& all, bool lite);

} // namespace korvane
