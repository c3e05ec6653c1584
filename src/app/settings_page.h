#pragma once

#include <QWidget>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QSpinBox;

namespace korvane {

class Database;

// The user-editable settings in one panel, saved together, with an immediate backup and
// the removal of old cached prices and finds. Loaded once, when the page is built.
class SettingsPage final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SettingsPage)
public:
    explicit SettingsPage(Database& db, QWidget* parent = nullptr);

    void load();
    void save();
    void _backup_now();
    void _clear_cache();

    struct Controls {
        QComboBox* server = nullptr;
        QCheckBox* premium = nullptr;
        QComboBox* bm_sale_way = nullptr; // item data: sale_way_key
        QComboBox* lang = nullptr;
        QComboBox* max_age = nullptr;
        QSpinBox* retention = nullptr;
        QCheckBox* autobackup = nullptr;
        QSpinBox* backup_keep = nullptr;
        QCheckBox* notify = nullptr;
        QSpinBox* notify_roi = nullptr;
        QSpinBox* conservatism = nullptr;
        QLineEdit* data_server = nullptr;
        QCheckBox* share = nullptr;
        QCheckBox* tray = nullptr;
        QCheckBox* mail_settle = nullptr;
        QCheckBox* feed = nullptr;       // the community feed as a live source
        QCheckBox* contribute = nullptr; // the capture client also uploads to the community project
    };
    const Controls& controls() const { return m_c; }

signals:
    void saved();

private:
    Database& m_db;
    Controls m_c;
};

} // namespace korvane
