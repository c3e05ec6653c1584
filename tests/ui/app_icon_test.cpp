/*
 * Checks which picture make_app_icon() yields as the program folder changes: a drawn one when
 * app.ico is absent or unreadable, the file's own when it loads. Each test sets up its
 * TempProgramDir first, then compares pixels of the rendered icon.
 */
#include "ui/app_icon.h"

#include "temp_dir.h"
#include "ui/theme.h"

#include <QImage>
#include <QPixmap>

#include <gtest/gtest.h>

using namespace korvane;

namespace {
QImage icon_image(const QIcon& icon)
{
    return icon.pixmap(64, 64).toImage();
}
} // namespace

TEST(AppIcon, DrawnFallbackWhenNoIconFileLoads)
{
    test::TempProgramDir dir;
    for (bool broken_file : {false, true}) {
        if (broken_file) {
            // The file closes at the end of this block, so its bytes are written out before the
            // icon is asked for.
            QFile f(dir.file(QStringLiteral("app.ico")));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("not an icon");
        }
        const QImage image = icon_image(make_app_icon());
        ASSERT_EQ(image.size(), QSize(64, 64));
        EXPECT_EQ(image.pixelColor(1, 1).name(), QString::fromLatin1(PANEL)) << broken_file;
        // The gold letter is drawn somewhere in the middle.
        bool gold = false;
        for (int y = 10; y < 54 && !gold; ++y)
            for (int x = 10; x < 54 && !gold; ++x)
                gold = image.pixelColor(x, y).name() == QString::fromLatin1(GOLD);
        EXPECT_TRUE(gold) << broken_file;
    }
}

TEST(AppIcon, IconFileInTheProgramFolderWins)
{
    test::TempProgramDir dir;
    QImage red(32, 32, QImage::Format_ARGB32);
    red.fill(Qt::red);
    ASSERT_TRUE(red.save(dir.file(QStringLiteral("app.ico")), "ICO"));
    EXPECT_EQ(app_icon_folders().value(0), dir.path());
    // A 32 px source may come back smaller than the 64 px asked for; (5, 5) lies inside either
    // size.
    const QImage image = icon_image(make_app_icon());
    EXPECT_EQ(image.pixelColor(5, 5), QColor(Qt::red));
}
