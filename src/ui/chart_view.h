#pragma once

#include <QList>
#include <QSize>
#include <QString>

class QWidget;

// The charts of the insight pages. Qt Charts is optional in the build: without it the
// pages show a text instead, naming the add-on to install.
namespace korvane::charts {

bool available();
// " (Qt Charts: пакет qt6-charts-dev)" in the interface language, with the leading blank.
QString addon_note();

// A line through (i, ys[i]) in `colour` (the default series colour when empty), titled,
// on the program's panel, no legend, default axes, antialiased, at least `minimum` big.
// With `x_labels` (one per point, dates) the positions are labelled with those instead of
// their numbers. Silver is written in groups ("30 000 000"). Null without Qt Charts.
QWidget* line_chart(const QString& title, const QList<double>& ys, const QString& colour, const QSize& minimum,
                    QWidget* parent = nullptr, const QStringList& x_labels = {});

// One bar per category in `colour`, the set named `set_name`, a category axis below and a
// value axis on the left. Null without Qt Charts.
QWidget* bar_chart(const QString& title, const QString& set_name, const QStringList& categories,
                   const QList<double>& values, const QString& colour, const QSize& minimum, QWidget* parent = nullptr);

} // namespace korvane::charts
