/*
 * Checks the axes and series of the widgets that line_chart() and bar_chart() build, by treating
 * each as a QChartView and reading its chart. value_axis() picks out an axis and
 * expect_distinct_whole_ticks() judges its range, for both kinds of chart. Where Qt Charts is not
 * built in, a single test expects a null widget instead.
 */
#include "ui/chart_view.h"

#include <QWidget>

#if KORVANE_HAVE_CHARTS
#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QLineSeries>
#include <QValueAxis>
#endif

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using namespace korvane;

#if KORVANE_HAVE_CHARTS

namespace {

// Null when the orientation has no axis or its first one is not a QValueAxis. The cast is
// unchecked, so the view must be a non-null QChartView.
QValueAxis* value_axis(QWidget* view, Qt::Orientation orientation)
{
    const auto axes = static_cast<QChartView*>(view)->chart()->axes(orientation);
    return axes.isEmpty() ? nullptr : qobject_cast<QValueAxis*>(axes.first());
}

// Labels are whole numbers, so ticks closer than one apart would print one value twice.
void expect_distinct_whole_ticks(const QValueAxis* axis, const char* which)
{
    SCOPED_TRACE(which);
    ASSERT_NE(axis, nullptr);
    // Two ticks at least, or the step below would divide by zero. An axis from 0 to 10 with 6
    // ticks has steps of 10 / 5 = 2.
    ASSERT_GE(axis->tickCount(), 2);
    const double step = (axis->max() - axis->min()) / (axis->tickCount() - 1);
    EXPECT_GE(step, 1.0) << axis->min() << " to " << axis->max() << " in " << axis->tickCount();
    EXPECT_EQ(axis->min(), std::floor(axis->min()));
}

} // namespace

TEST(Charts, AxesOfEmptyFlatOneAndManyPointsLabelDistinctWholeNumbers)
{
    QList<double> thousand;
    for (int i = 0; i < 1000; ++i)
        thousand << 20 + 15 * std::sin(i / 30.0);
    const struct {
        const char* name;
        QList<double> ys;
    } cases[] = {
        {"no point", {}},
        {"one point", {32.1}},
        {"a flat line", {941, 941, 941}},
        {"a thousand days", thousand},
        {"large silver", {534806, 5726808, 21302815}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<QWidget> view(charts::line_chart(QStringLiteral("t"), c.ys, QString(), QSize(300, 200)));
        ASSERT_NE(view, nullptr);
        const QValueAxis* x = value_axis(view.get(), Qt::Horizontal);
        const QValueAxis* y = value_axis(view.get(), Qt::Vertical);
        expect_distinct_whole_ticks(x, "positions");
        expect_distinct_whole_ticks(y, "values");
        EXPECT_EQ(x->min(), 0); // the first point sits at the left edge
        // Positions count from 0, so n points need the axis to reach n - 1: 999 for the thousand
        // days, 0 for one point. With no point the bound is -1 and asks nothing more.
        EXPECT_GE(x->max(), c.ys.size() - 1);
        for (double v : c.ys)
            EXPECT_TRUE(v >= y->min() && v <= y->max()) << v;
        const auto* line = qobject_cast<QLineSeries*>(static_cast<QChartView*>(view.get())->chart()->series().first());
        EXPECT_EQ(line->pointsVisible(), c.ys.size() == 1); // a lone point draws no line of its own
    }
}

TEST(Charts, BarsWithoutDaysStillLabelTheirValueAxis)
{
    std::unique_ptr<QWidget> view(charts::bar_chart(QStringLiteral("t"), QStringLiteral("p"), {QStringLiteral("—")}, {},
                                                    QStringLiteral("#d4a73a"), QSize(300, 200)));
    ASSERT_NE(view, nullptr);
    // The rule for lines holds for bars too: two or more ticks, at least one apart, from a whole
    // lower end.
    expect_distinct_whole_ticks(value_axis(view.get(), Qt::Vertical), "values");
}

// "30000000" under an index 0…30 read as nothing: silver comes in groups and the positions
// are labelled with their days.
TEST(Charts, ALineOverDaysIsLabelledWithTheDaysAndGroupedSilver)
{
    QList<double> ys;
    QStringList days;
    for (int i = 0; i < 30; ++i) {
        // Values run from 0 to 29 000 000 and the days from 12-01 to 12-30, the day padded to two
        // digits.
        ys << 1e6 * i;
        days << QStringLiteral("12-%1").arg(i + 1, 2, 10, QLatin1Char('0'));
    }
    std::unique_ptr<QWidget> view(
        charts::line_chart(QStringLiteral("t"), ys, QString(), QSize(300, 200), nullptr, days));
    ASSERT_NE(view, nullptr);
    QChart* chart = static_cast<QChartView*>(view.get())->chart();
    EXPECT_TRUE(chart->localizeNumbers());
    // The numeric axis is still there with its labels off. The days sit on a second horizontal
    // axis, which value_axis() would miss because it looks at the first one only.
    EXPECT_FALSE(value_axis(view.get(), Qt::Horizontal)->labelsVisible());
    QCategoryAxis* labelled = nullptr;
    for (QAbstractAxis* axis : chart->axes(Qt::Horizontal))
        if (auto* c = qobject_cast<QCategoryAxis*>(axis))
            labelled = c;
    ASSERT_NE(labelled, nullptr);
    // Not each of the thirty days needs a label: five will do, if they begin with the first day
    // and come from the list given.
    ASSERT_GE(labelled->categoriesLabels().size(), 5);
    EXPECT_EQ(labelled->categoriesLabels().first(), QStringLiteral("12-01"));
    for (const QString& label : labelled->categoriesLabels())
        EXPECT_TRUE(days.contains(label)) << label.toStdString();
}

#else

TEST(Charts, NoneWithoutTheModule)
{
    EXPECT_EQ(charts::line_chart(QStringLiteral("t"), {1, 2}, QString(), QSize(300, 200)), nullptr);
}

#endif
