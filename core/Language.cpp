// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/Language.h"

#include <atomic>
#include <cerrno>
#include <cstring>

namespace {
// Atomic, so a thread that reads while another sets gets one language or the other. Japanese holds
// until setMessageLanguage is called.
std::atomic<Language> current{Language::Japanese};
std::atomic<bool> reasonsTold{false};
} // namespace

void setSystemReasonsTold(bool told)
{
    reasonsTold = told;
}

bool systemReasonsTold()
{
    return reasonsTold;
}

QString systemReason(int error)
{
    // Until setSystemReasonsTold(true) is called, this is an empty string whatever the error.
    return reasonsTold ? systemWords(error) : QString();
}

void setMessageLanguage(Language language)
{
    current = language;
}

Language messageLanguage()
{
    return current;
}

QString localized(const QString& english, const QString& japanese)
{
    // The choice is made at the call: a QString given back keeps its language after a later
    // setMessageLanguage, while a Message holds both texts and chooses anew each time.
    return current == Language::English ? english : japanese;
}

QString Message::toString() const
{
    return localized(english, japanese);
}

QString systemWords(int error)
{
    switch (error) {
    case ENOSPC:
        return localized(QStringLiteral("the disk is full"),
                         QStringLiteral("ディスクの空き容量が足りません"));
    case EDQUOT:
        return localized(QStringLiteral("the disk quota is used up"),
                         QStringLiteral("ディスク使用量の制限を超えています"));
    case EROFS:
        return localized(QStringLiteral("the file system is read-only"),
                         QStringLiteral("読み取り専用のファイルシステムです"));
    // Two codes share one text here, and two more below, because the user is told the same thing
    // for both.
    case EACCES:
    case EPERM:
        return localized(QStringLiteral("permission denied"), QStringLiteral("アクセス権がありません"));
    case EBUSY:
    case ETXTBSY:
        return localized(QStringLiteral("it is in use"), QStringLiteral("使用中です"));
    case ENOENT:
        return localized(QStringLiteral("it does not exist"), QStringLiteral("ありません"));
    case ENOTDIR:
        return localized(QStringLiteral("it is not a folder"), QStringLiteral("フォルダではありません"));
    case ELOOP:
        return localized(QStringLiteral("it is a loop of symbolic links"),
                         QStringLiteral("シンボリックリンクが循環しています"));
    case EIO:
        return localized(QStringLiteral("input/output error"), QStringLiteral("入出力エラーです"));
    case EBADF:
        return localized(QStringLiteral("it is closed"), QStringLiteral("閉じられています"));
    case EPIPE:
        return localized(QStringLiteral("nothing reads it any more"), QStringLiteral("読み手が居ません"));
    default:
        // This text follows the C library's locale, not the current language. It is converted to a
        // QString at once, because a later strerror call may overwrite its buffer.
        return QString::fromLocal8Bit(std::strerror(error));
    }
}
