/*
 * Checks settings typed as text and writes them through QSettings, to a given INI file or to the
 * user's native settings. ParseSetting turns a name and a value into a SettingValue or an error
 * without touching storage; the write functions take such values and do not repeat its checks.
 * Each write follows one order: open the target, make sure it was readable, change keys in memory,
 * then sync and look at the status. The plain password has its own functions, because ParseSetting
 * refuses that name.
 */
#include "settings/SettingsEditor.h"

#include <QSettings>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>

#include <memory>

#include "resources/CodePage.h"
#include "settings/UserSettings.h"
#include "settings/WindowScale.h"

namespace {
// The closing nullptr ends the list for callers, who get a bare pointer without a count. A name
// added here also needs a branch in ParseSetting, or it falls through to the path check at its
// end.
const char* const kSettableNames[] = {
    SettingsKey::Region,    SettingsKey::FriendlyUsername, SettingsKey::EmailAddress,   SettingsKey::Username,
    SettingsKey::ConfigUrl, SettingsKey::WebsiteUrl,       SettingsKey::DatabaseFolder, SettingsKey::CardImage,
    SettingsKey::CodePage,  SettingsKey::Scale,            SettingsKey::RecentItems,    SettingsKey::RecentDays,
    nullptr,
};

// Invalid bytes decode to the replacement character, which encodes back to other bytes, so the
// round trip differs: a lone 0xFF returns as EF BF BD. Text that passes can go through QString
// without loss.
bool IsUtf8(const std::string& text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size())).toStdString() == text;
}

SettingParse Refuse(std::string error) {
    return {std::nullopt, std::move(error)};
}

// The text must equal the number's own spelling or the region's name, so " 2 " and a name in any
// case pass, while "02" is refused.
SettingParse ParseRegion(const std::string& value) {
    const QString text = QString::fromStdString(value).trimmed();
    for (int region : {kRegionAmerica, kRegionEurope, kRegionJapan}) {
        if (text == QString::number(region) || text.compare(QLatin1String(RegionName(region)), Qt::CaseInsensitive) == 0)
            return {SettingValue{SettingsKey::Region, region}, {}};
    }
    return Refuse("Region must be 0 (America), 1 (Europe) or 2 (Japan), not \"" + value + "\"");
}

SettingParse ParseCodePage(const std::string& value) {
    bool ok = false;
    const int number = QString::fromStdString(value).trimmed().toInt(&ok, 10);
    // The code page is looked up just when the text is a positive number; toInt leaves 0 and a
    // false ok for text such as "abc" or "1252x".
    if (ok && number > 0 && IsUsableCodePage(number))
        return {SettingValue{SettingsKey::CodePage, number}, {}};
    return Refuse("CodePage must be the number of a single- or double-byte Windows code page this system can "
                  "convert (for example 1252, 1250, 1251 or 932), not \"" +
                  value + "\"");
}

// The host test matters because an address can parse and have the right scheme yet name no server,
// as "http:" followed by a bare path does.
bool IsWebAddress(const std::string& value) {
    const QUrl url(QString::fromStdString(value), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
           !url.host().isEmpty();
}

std::unique_ptr<QSettings> Open(const SettingsTarget& target) {
    if (target.file)
        return std::make_unique<QSettings>(QString::fromStdString(*target.file), QSettings::IniFormat);
    return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                       QString::fromUtf8(SettingsKey::Organisation),
                                       QString::fromUtf8(SettingsKey::Application));
}

// Refuses to rewrite a file it could not read whole: that would drop what it did not understand.
bool Readable(QSettings& settings, SettingsWrite& write) {
    // Set before the status is looked at, so the caller learns which target was meant even when
    // the write is refused.
    write.where = settings.fileName().toStdString();
    settings.allKeys();
    if (settings.status() == QSettings::NoError)
        return true;
    write.error = write.where + " cannot be read as a settings file; it was left as it is";
    return false;
}

// setValue and remove change QSettings' memory; sync brings them to storage, and its failure shows
// in status alone. That makes this the last step of a write, and ok stays false unless it
// succeeds.
bool Written(QSettings& settings, SettingsWrite& write) {
    settings.sync();
    if (settings.status() != QSettings::NoError) {
        write.error = write.where + " could not be written";
        return false;
    }
    write.ok = true;
    return true;
}
} // namespace

const char* const* SettableSettingNames() {
    return kSettableNames;
}

SettingParse ParseSetting(const std::string& name, const std::string& value) {
    const QString wanted = QString::fromStdString(name);
    // Tested before the name list, which does not hold the password: the user is told which
    // command to use instead of "there is no setting".
    if (wanted.compare(QLatin1String(SettingsKey::Password), Qt::CaseInsensitive) == 0)
        return Refuse("the password is never written to the settings file; use \"pendrel-cli settings set-password\"");
    // Takes the list's own spelling, so "codepage" is stored under the same key as "CodePage" and
    // the exact comparisons below work.
    const char* key = nullptr;
    for (const char* const* at = kSettableNames; *at; ++at) {
        if (wanted.compare(QLatin1String(*at), Qt::CaseInsensitive) == 0)
            key = *at;
    }
    if (!key)
        return Refuse("there is no setting \"" + name + "\"");
    // Comes before the branches, as they convert the value to QString and some put the original
    // bytes into the result.
    if (!IsUtf8(value))
        return Refuse(std::string(key) + " must be UTF-8 text");

    const std::string k = key;
    if (k == SettingsKey::Region)
        return ParseRegion(value);
    if (k == SettingsKey::CodePage)
        return ParseCodePage(value);
    if (k == SettingsKey::Scale) {
        const WindowScale::Parse scale = WindowScale::ParsePercent(value);
        if (scale.percent)
            return {SettingValue{k, *scale.percent}, {}};
        // Automatic is kept as an empty string under the key, not by removing the key.
        if (scale.automatic)
            return {SettingValue{k, std::string()}, {}};
        return Refuse(scale.error);
    }
    if (k == SettingsKey::RecentItems || k == SettingsKey::RecentDays) {
        const int most = k == SettingsKey::RecentItems ? UserSettings::kMaxRecentItems : UserSettings::kMaxRecentDays;
        bool ok = false;
        const int number = QString::fromStdString(value).trimmed().toInt(&ok, 10);
        if (ok && number >= 1 && number <= most)
            return {SettingValue{k, number}, {}};
        return Refuse(k + " must be a whole number from 1 to " + std::to_string(most) + ", not \"" + value + "\"");
    }
    if (k == SettingsKey::FriendlyUsername || k == SettingsKey::EmailAddress || k == SettingsKey::Username) {
        // Counts code points, not bytes or UTF-16 units: an emoji counts as one here, though it
        // takes four bytes and two QChars. The value is stored untrimmed, and an empty one is
        // accepted.
        if (size_t(QString::fromStdString(value).toUcs4().size()) > UserSettings::kMaxValueLength)
            return Refuse(k + " may hold at most 255 characters");
        return {SettingValue{k, value}, {}};
    }
    // Must come before the address and path checks, both of which would refuse the empty text that
    // stands for the default.
    if (value.empty())
        return {SettingValue{k, value}, {}};
    if (k == SettingsKey::ConfigUrl || k == SettingsKey::WebsiteUrl) {
        if (!IsWebAddress(value))
            return Refuse(k + " must be an http:// or https:// address (or empty for the default)");
        return {SettingValue{k, value}, {}};
    }
    // DatabaseFolder and CardImage: a relative path would move with the working folder.
    if (value[0] != '/' && !value.starts_with("~/"))
        return Refuse(k + " must be an absolute path or start with ~/ (or be empty for the default)");
    return {SettingValue{k, value}, {}};
}

SettingsWrite WriteSetting(const SettingsTarget& target, const SettingValue& setting) {
    return WriteSettings(target, {setting});
}

// All values go into one QSettings object and one sync, after the target proved readable. If a key
// occurs twice, the later value wins. An empty list still opens and syncs the target but reports
// changed as false.
SettingsWrite WriteSettings(const SettingsTarget& target, const std::vector<SettingValue>& values) {
    SettingsWrite write;
    std::unique_ptr<QSettings> settings = Open(target);
    if (!Readable(*settings, write))
        return write;
    for (const SettingValue& setting : values) {
        const QString key = QString::fromUtf8(setting.key);
        if (const int* number = std::get_if<int>(&setting.value))
            settings->setValue(key, *number);
        else
            settings->setValue(key, QString::fromStdString(std::get<std::string>(setting.value)));
    }
    // Set before the sync, so it tells what was asked for; a caller has to look at ok to know that
    // it reached storage.
    write.changed = !values.empty();
    Written(*settings, write);
    return write;
}

SettingsWrite WritePlainPassword(const SettingsTarget& target, const std::string& password) {
    SettingsWrite write;
    // This path bypasses ParseSetting, so the encoding and length are checked here, before the
    // target is opened.
    if (!IsUtf8(password) || size_t(QString::fromStdString(password).toUcs4().size()) > UserSettings::kMaxValueLength) {
        write.error = "the password may hold at most 255 characters of UTF-8 text";
        return write;
    }
    std::unique_ptr<QSettings> settings = Open(target);
    if (!Readable(*settings, write))
        return write;
    settings->setValue(QString::fromUtf8(SettingsKey::Password), QString::fromStdString(password));
    write.changed = true;
    Written(*settings, write);
    return write;
}

namespace {
// Replaces the whole list under the key; nothing is merged with the stored entries, so callers
// pass the complete list in its final order.
SettingsWrite WriteList(const SettingsTarget& target, const char* key, const std::vector<std::string>& values) {
    SettingsWrite write;
    std::unique_ptr<QSettings> settings = Open(target);
    if (!Readable(*settings, write))
        return write;
    QStringList list;
    for (const std::string& value : values)
        list.push_back(QString::fromStdString(value));
    settings->setValue(QString::fromUtf8(key), list);
    write.changed = true;
    Written(*settings, write);
    return write;
}
} // namespace

SettingsWrite WriteRecentCardImages(const SettingsTarget& target, const std::vector<std::string>& images) {
    return WriteList(target, SettingsKey::RecentCardImages, images);
}

SettingsWrite WriteRecentConsoles(const SettingsTarget& target, const std::vector<std::string>& consoles) {
    return WriteList(target, SettingsKey::RecentConsoles, consoles);
}

SettingsWrite WriteSaveOrder(const SettingsTarget& target, const char* key, const std::string& order) {
    SettingsWrite write;
    std::unique_ptr<QSettings> settings = Open(target);
    if (!Readable(*settings, write))
        return write;
    // An empty order removes the key, so no empty value is left behind for the list's own order.
    if (order.empty())
        settings->remove(QString::fromUtf8(key));
    else
        settings->setValue(QString::fromUtf8(key), QString::fromStdString(order));
    write.changed = true;
    Written(*settings, write);
    return write;
}

SettingsWrite RemovePlainPassword(const SettingsTarget& target) {
    SettingsWrite write;
    std::unique_ptr<QSettings> settings = Open(target);
    if (!Readable(*settings, write))
        return write;
    const QString key = QString::fromUtf8(SettingsKey::Password);
    // Nothing to remove counts as success with changed false, and the target is not written.
    if (!settings->contains(key)) {
        write.ok = true;
        return write;
    }
    settings->remove(key);
    write.changed = true;
    Written(*settings, write);
    return write;
}

// Skips the Readable check, so a target that cannot be read may look the same as one without a
// password.
bool HasPlainPassword(const SettingsTarget& target) {
    return Open(target)->contains(QString::fromUtf8(SettingsKey::Password));
}
