#pragma once

#include "base/worker_owner.h"
#include "routes/routes.h"
#include "routes/routes_worker.h"

#include <QWidget>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSortFilterProxyModel;
class QSpinBox;
class QTabWidget;
class QTableView;
class QTableWidget;
class QToolButton;

namespace korvane {

class Database;
class RoutesModel;

// Trade routes: where to buy and where to sell what the price cache holds, how much a trip
// carries, silver per hour, and a purchase list for the budget. The routes are computed on a
// thread; the page shows the best of them in a model/view table.
class RoutesPage final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(RoutesPage)
public:
    // A whole-catalog cache gives hundreds of thousands of routes; the table holds the best
    // ones so that sorting it never keeps the event loop waiting.
    static constexpr int MAX_SHOWN = 5000;

    RoutesPage(Database& db, QWidget* parent = nullptr);
    ~RoutesPage() override;

    // Re-reads the profiles and the price cache; the routes follow from a thread.
    void reload();
    bool computing() const;

    // The computation the controls describe.
    RouteConfig read_config() const;

    void build_purchase(); // "Собрать закупку": the selected routes (every shown one when none is)
    void record_deals();   // "Записать в сделки"
    void export_excel();
    void save_trips();

    struct Controls {
        QComboBox* category = nullptr;
        QComboBox* tier = nullptr;
        QComboBox* enchant = nullptr;
        QComboBox* quality = nullptr;
        QToolButton* buy_markets = nullptr;
        QToolButton* sell_markets = nullptr;
        QLineEdit* min_profit = nullptr;
        QLineEdit* min_roi = nullptr;
        QLineEdit* max_age = nullptr; // hours
        QCheckBox* safe_only = nullptr;
        QComboBox* profile = nullptr;
        QDoubleSpinBox* capacity = nullptr;
        QSpinBox* slot_count = nullptr;
        QCheckBox* premium = nullptr;
        QLineEdit* budget = nullptr;
        QLabel* budget_error = nullptr;
        QLineEdit* handling = nullptr;
        QLabel* handling_error = nullptr;
        QComboBox* city_sale = nullptr;
        QComboBox* strategy = nullptr;
        QPushButton* compute = nullptr;
        QPushButton* excel = nullptr;
        QLabel* status = nullptr;
        QPushButton* open_scanner = nullptr;
        QTabWidget* tabs = nullptr;
        QTableView* table = nullptr;
        QLabel* detail = nullptr;
        QPushButton* build = nullptr;
        QTableWidget* plan_table = nullptr;
        QLabel* plan_totals = nullptr;
        QPushButton* record = nullptr;
        QTableWidget* trips = nullptr;
        QPushButton* save_trips = nullptr;
        QLabel* trips_error = nullptr;
    };
    const Controls& controls() const { return m_c; }
    RoutesModel* model() const { return m_model; }
    QSortFilterProxyModel* proxy() const { return m_proxy; }
    const RoutePlan& plan() const { return m_plan; }
    qsizetype found() const { return m_found; } // routes before the table's cut

signals:
    void purchase_added();
    void open_scanner_requested();
    // Every computation's end, shown or not (tests wait for it).
    void computed();

private:
    void _build_filters(QWidget* panel);
    void _build_carrier(QWidget* panel);
    QWidget* _build_routes_tab();
    QWidget* _build_plan_tab();
    QWidget* _build_trips_tab();
    void _compute();
    void _on_computed(const RoutesResult& result);
    void _show_detail();
    void _row_menu(const QPoint& pos);
    void _buy(const Route& r);
    void _history(const Route& r);
    void _load_profiles();
    void _load_profile();
    void _apply_budget();
    void _apply_handling();
    void _fill_trips();
    void _show_plan();
    const Route* _route_at(int proxy_row) const;

    Database& m_db;
    Controls m_c;
    RoutesModel* m_model = nullptr;
    QSortFilterProxyModel* m_proxy = nullptr;
    TripTable m_trips;
    double m_budget = 1'000'000;
    int m_handling = 5;
    bool m_pending = false;
    qsizetype m_found = 0;
    RoutePlan m_plan;
    QList<Route> m_plan_routes;
    WorkerOwner<RoutesWorker> m_worker{this, QStringLiteral("RoutesWorker")};
};

} // namespace korvane
