/*
 * Turns a failed file operation into the French text the user reads. error() looks up the
 * operation and cause in one constant table, puts the path where the text has a place for it, and
 * returns the exception for the caller to throw. trashRefusal() stands apart from the table: a
 * refused trash is an answer to build a question on, so it gives a plain phrase.
 */
#include "platform/files/file_failures.h"

#include <QDir>

namespace FileFailures {
namespace {
struct Text
{
    Operation operation;
    Cause cause;
    const char *text; // %1: the path, where the text names one
};

using enum Operation;
using enum Cause;

// These four texts are named because several rows share them; changing one changes every row that
// uses it.
constexpr const char *copyIo = "Copie impossible : erreur de lecture ou d'écriture !";
constexpr const char *copyFull = "Copie impossible : le disque de destination est plein !";
constexpr const char *copyRefused = "Copie impossible : écriture refusée dans le dossier de destination !";
constexpr const char *sourceMissing = "Copie impossible : le fichier source est introuvable !";

// For each operation the row with Other holds the text of every cause it
// does not list.
constexpr Text texts[] = {
    {CopyRead, Missing, sourceMissing},
    {CopyRead, BadName, sourceMissing},
    {CopyRead, IsFolder, sourceMissing},
    {CopyRead, NotRegularFile, sourceMissing},
    {CopyRead, Refused, "Copie impossible : lecture du fichier source refusée !"},
    {CopyRead, Other, copyIo},

    {CopyCreate, Missing, "Copie impossible : le dossier de destination n'existe plus !"},
    {CopyCreate, Exists, "Copie annulée, ce fichier existe déjà !"},
    {CopyCreate, Full, copyFull},
    {CopyCreate, Refused, copyRefused},
    {CopyCreate, BadName, "Copie impossible : nom de fichier invalide !"},
    {CopyCreate, OtherVolume, "Le dossier de destination est inaccessible : %1"},
    {CopyCreate, Other, copyIo},

    // Once the data flows, a vanished path means the medium went away.
    {CopyWrite, Full, copyFull},
    {CopyWrite, Refused, copyRefused},
    {CopyWrite, Other, copyIo},

    {Delete, Missing, "Suppression impossible : le fichier est introuvable !"},
    {Delete, IsFolder, "Suppression impossible : c'est un dossier, pas un fichier !"},
    {Delete, NotRegularFile, "Suppression impossible : ce n'est pas un fichier ordinaire !"},
    {Delete, ReadOnly, "Suppression impossible : le fichier est en lecture seule !"},
    {Delete, FolderProtected, "Suppression impossible : le dossier ou le support est protégé en écriture !"},
    {Delete, StillThere, "Suppression impossible : le fichier est toujours là !"},
    {Delete, Other, "Suppression impossible : le système a refusé d'effacer le fichier !"},

    {FindFolder, Other, "Dossier introuvable !"},

    {CreateFolder, Missing, "Création impossible : le dossier parent n'existe pas !"},
    {CreateFolder, Exists, "Création impossible : ce nom existe déjà !"},
    {CreateFolder, Full, "Création impossible : le disque est plein !"},
    {CreateFolder, Refused, "Création impossible : écriture refusée dans ce dossier !"},
    {CreateFolder, BadName, "Création impossible : nom de dossier invalide !"},
    {CreateFolder, Other, "Création du dossier impossible !"},

    {FileLength, IsFolder, "Longueur inconnue : c'est un dossier !"},
    {FileLength, Other, "Longueur inconnue : le fichier est introuvable !"},

    {ListFolder, Missing, "Le dossier « %1 » est introuvable."},
    {ListFolder, NotFolder, "« %1 » n'est pas un dossier."},
    {ListFolder, Refused, "Accès refusé au dossier « %1 »."},
    {ListFolder, Other, "Impossible de lire le dossier « %1 »."},

    {OpenDrive, Missing, "Aucun lecteur ne correspond à « %1 »."},
    {OpenDrive, Other, "Le lecteur %1 n'est pas prêt."},
};

// An exact row wins wherever it stands in the table, and the operation's Other row serves for the
// rest. So CopyWrite with Missing, which has no row, gives copyIo, while CopyWrite with Full gives
// copyFull.
const char *textOf(Operation operation, Cause cause)
{
    // Each operation in the table has an Other row, so the empty text is left only for an
    // operation added without one.
    const char *fallback = "";
    for (const Text &row : texts) {
        if (row.operation == operation && row.cause == cause) {
            return row.text;
        }
        if (row.operation == operation && row.cause == Other) {
            fallback = row.text;
        }
    }
    return fallback;
}
}

// The phrases start in lower case and have no final stop, because they are meant to go inside a
// longer sentence.
QString trashRefusal(Trash::Refusal refusal)
{
    using Trash::Refusal;
    // There is no default label, so a compiler that checks switches over enums can point out a new
    // refusal that has no phrase here.
    switch (refusal) {
    case Refusal::None:
        break;
    case Refusal::NameTooLong:
        return QStringLiteral("son nom est trop long pour la corbeille");
    case Refusal::NoTrashOnVolume:
        return QStringLiteral("ce disque n'a pas de corbeille : disque en mémoire ou disque du système");
    case Refusal::MountedElsewhere:
        return QStringLiteral("ce dossier est monté à un autre endroit que son disque");
    case Refusal::NotWritable:
        return QStringLiteral("la corbeille appartient à un autre utilisateur ou est protégée en écriture");
    case Refusal::Full:
        return QStringLiteral("le disque est plein");
    case Refusal::Other:
        return QStringLiteral("la corbeille a refusé le fichier");
    }
    // Reached for None, which has no reason to tell.
    return {};
}

PlatformError error(Operation operation, Cause cause, const QString &path)
{
    // The table's literals hold accents and French quotation marks, so they must be read as UTF-8.
    QString text = QString::fromUtf8(textOf(operation, cause));
    // QString::arg() warns when a text has no place marker, so the path is put only into texts
    // that name one. ListFolder with Missing and "/mnt/a" gives "Le dossier « /mnt/a » est
    // introuvable."
    if (text.contains(QLatin1String("%1"))) {
        text = text.arg(QDir::toNativeSeparators(path));
    }
    return PlatformError(text);
}
}
