// Naming and folder rules of the export commands: the default name of an export of selected
// pages, the first free serial name of an export of all pages, and the checks and making of the
// export folder. Free functions, so the main window's slots stay thin and the rules are testable.
#pragma once

#include "HeldTempFile.h"

#include <QDateTime>
#include <QString>

// Eight random decimal digits from a generator of the exporter's own, seeded once per process,
// so two names made in the same second differ.
QString rand8();

// "yyyyMMdd-hhmmss" of `now`, "-" and rand8(): the name proposed by the save dialog.
QString brvDefaultExportName(const QDateTime &now = QDateTime::currentDateTime());

// The file an export of selected pages writes for the name chosen in the save dialog: the name
// as it is when it already ends with `extension` in any case (or ".tif" where the extension is
// ".tiff": both name a TIFF file), otherwise the name followed by `extension`.
QString brvExportFileName(const QString &chosen, const QString &extension);

// True when `path` exists as any file-system entry.
bool brvPathExists(const QString &path);
// True when the process may write into `path`.
bool brvPathWritable(const QString &path);

// The export folder checks of the export of all pages; makes a missing folder. Returns an empty
// text when the folder can take the export, otherwise the message to show ("提示", critical).
QString brvExportFolderProblem(const QString &folder);

// The serial format for a digit count: "%04d" for 4; empty for 0 (no serial number).
QString brvSerialFormat(int digits);

// The serial naming rule of an export of all pages; an empty folder means no rule.
struct ExportSerialNaming
{
    QString folder;
    QString prefix;
    int digits = 0;
    QString suffix;
};

struct ExportFreeName
{
    QString name;    // folder + "/" + prefix + serial + suffix, without the extension
    QString file;    // name + extension: the first candidate that does not exist
    QString message; // when no free name can be made: the message to show; name and file empty
};

// First free name of an export of all pages: serial k = 1, 2, ... formatted with `digits`
// digits (no serial when 0); the first "folder/prefix serial suffix extension" that does not
// exist. With no serial there is one candidate only, so an existing file of that name ends
// the search with a message instead of a loop.
ExportFreeName brvFirstFreeExportName(const QString &folder, const QString &prefix, int digits,
                                      const QString &suffix, const QString &extension = ".pdf");
ExportFreeName brvFirstFreeExportName(const ExportSerialNaming &naming, const QString &extension);

// The message refusing a typed export name whose file is an existing folder.
QString brvExportNameIsFolderMessage(const QString &folder);
