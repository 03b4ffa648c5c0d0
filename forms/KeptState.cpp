#include "KeptState.h"

#include "platform/SignatureDatabase.h"

QSettings KeptState() {
#ifdef Q_OS_WIN
    const std::filesystem::path folder = tarsik::platform::UserDatabasePath().parent_path();
    if (!folder.empty())
        return QSettings(QString::fromStdWString((folder / L"Tarsik.ini").wstring()),
                         QSettings::IniFormat);
#endif
    return QSettings(QStringLiteral("Tarsik"), QStringLiteral("Tarsik"));
}
