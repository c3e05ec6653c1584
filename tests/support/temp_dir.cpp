#include "temp_dir.h"

#include "base/app_info.h"
#include "base/applog.h"

#include <QDir>

namespace korvane::test {

TempProgramDir::TempProgramDir()
    : m_previous_log(logger().path())
{
    set_program_dir(m_dir.path());
    logger().reopen(QDir(m_dir.path()).filePath(QStringLiteral("korvane.log")));
}

TempProgramDir::~TempProgramDir()
{
    set_program_dir(QString());
    logger().reopen(m_previous_log);
}

} // namespace korvane::test
