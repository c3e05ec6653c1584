// Compiled by the build check private_reload_is_a_compile_error, which expects it to fail:
// a page whose reload() is not public must not be registered as if it had none.
#include "app/page_registry.h"

namespace {

class HiddenReloadPage final : public QWidget {
public:
    HiddenReloadPage(korvane::Database&, QWidget* parent)
        : QWidget(parent)
    {
    }

private:
    void reload() { }
};

} // namespace

korvane::BuiltPage build_hidden_reload(korvane::Database& db, const korvane::PageEntry& entry)
{
    return korvane::make_page<HiddenReloadPage>(db, entry);
}
