/*
 * Reads the program's settings through QSettings, checks them and serves them to threads while a
 * reload may replace them. The small Read helpers turn one stored value into a usable one or
 * nothing; LoadFrom applies them, falls back to defaults and notes where values came from. Load,
 * LoadFromFile and Reload all go through Read, which fills a fresh object without holding this
 * one's lock and then takes it over in CopyFrom, so a getter waits only for the copy. After the
 * first load, new values arrive only by Reload or assignment. The password comes from an
 * exchangeable source, which must be set before the load it is to serve.
 */
#include "settings/UserSettings.h"

#include "settings/PasswordStore.h"

#include "resources/CodePage.h"
#include "settings/WindowScale.h"

#include <QDir>
#include <QSettings>
#include <QStandardPaths>
#include <QString>
#include <QVariant>

#include <memory>

namespace {
// A string value as the settings hold it, or nullopt when it is missing, not a single string,
// or longer than the limit.
std::optional<std::string> ReadString(QSettings& settings, const char* key) {
    QVariant value = settings.value(QString::fromUtf8(key));
    if (!value.isValid() || value.typeId() != QMetaType::QString)
        return std::nullopt;
    QString text = value.toString();
    // Counts code points, not UTF-8 bytes: 255 characters of four bytes each still pass, although
    // the returned string is then 1020 bytes long.
    if (size_t(text.toUcs4().size()) > UserSettings::kMaxValueLength)
        return std::nullopt;
    return text.toStdString();
}

// Only a whole number 0 to 2 is a region.
std::optional<int> ReadRegion(QSettings& settings) {
    QVariant value = settings.value(QString::fromUtf8(SettingsKey::Region));
    bool ok = false;
    qlonglong number = 0;
    // The type is checked first because QVariant would also convert a bool or a double to a
    // number; those leave `ok` false and are refused.
    switch (value.typeId()) {
    case QMetaType::QString:
        number = value.toString().toLongLong(&ok, 10);
        break;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        number = value.toLongLong(&ok);
        break;
    default:
        break;
    }
    if (!ok || number < kRegionAmerica || number > kRegionJapan)
        return std::nullopt;
    return int(number);
}

// Implementation settings: a missing or empty value takes the default; "~/" means the home folder.
// A code page the converter can use, as a number or a numeric string.
std::optional<int> ReadCodePage(QSettings& settings) {
    const QVariant value = settings.value(QString::fromUtf8(SettingsKey::CodePage));
    bool ok = false;
    qlonglong number = 0;
    if (value.typeId() == QMetaType::QString)
        number = value.toString().trimmed().toLongLong(&ok, 10);
    else if (value.typeId() == QMetaType::Int || value.typeId() == QMetaType::LongLong)
        number = value.toLongLong(&ok);
    // The range is checked before the cast to int, so a number such as 4294968548 cannot wrap
    // round to 1252 and pass as a code page.
    if (!ok || number <= 0 || number > 0xFFFF || !IsUsableCodePage(int(number)))
        return std::nullopt;
    return int(number);
}

// A whole number from 1 to `most`, as a number or a numeric string.
std::optional<int> ReadCount(QSettings& settings, const char* key, int most) {
    const QVariant value = settings.value(QString::fromUtf8(key));
    bool ok = false;
    // Going through toString takes a number and a numeric string alike. A missing value gives an
    // empty string, on which the conversion fails, so it ends as nullopt just as 0 does.
    const qlonglong number = value.toString().trimmed().toLongLong(&ok, 10);
    if (!ok || number < 1 || number > most)
        return std::nullopt;
    return int(number);
}

// A percent in the allowed range, as a number or a string; an empty string is automatic.
WindowScale::Parse ReadScale(QSettings& settings) {
    const QVariant value = settings.value(QString::fromUtf8(SettingsKey::Scale));
    // Nothing stored counts as automatic, like an empty string, so LoadFrom does not note it as
    // refused.
    if (!value.isValid())
        return {true, std::nullopt, {}};
    switch (value.typeId()) {
    case QMetaType::QString:
        return WindowScale::ParsePercent(value.toString().toStdString());
    case QMetaType::Int:
    case QMetaType::LongLong:
        return WindowScale::ParsePercent(std::to_string(value.toLongLong()));
    default:
        return {false, std::nullopt, "not a percent"};
    }
}

std::string ReadPathOrUrl(QSettings& settings, const char* key, const std::string& fallback) {
    QString text = settings.value(QString::fromUtf8(key)).toString();
    if (text.isEmpty())
        return fallback;
    // Drops only the tilde: "~/Saves" becomes the home folder followed by "/Saves". A "~" without
    // the slash stays as it is.
    if (text.startsWith(QLatin1String("~/")))
        text = QDir::homePath() + text.mid(1);
    return text.toStdString();
}

// An empty folder stays empty, since a slash alone would mean the root folder.
std::string WithTrailingSlash(std::string folder) {
    if (!folder.empty() && folder.back() != '/')
        folder.push_back('/');
    return folder;
}
} // namespace

const char* RegionName(int region) {
    switch (region) {
    case kRegionAmerica:
        return "America";
    case kRegionJapan:
        return "Japan";
    default:
        return "Europe";
    }
}

// Whatever password the source returns, even an empty one, is reported as coming from the settings
// file. A source that fetches it from elsewhere has to override this method too, or GetOrigin
// would name the wrong place.
PasswordReading PasswordSource::Read(const std::string& username, const std::optional<std::string>& plainValue) const {
    PasswordReading reading{ReadPassword(username, plainValue), SettingOrigin::Default};
    if (reading.password)
        reading.origin = SettingOrigin::SettingsFile;
    return reading;
}

std::optional<std::string> PlainPasswordSource::ReadPassword(const std::string&,
                                                             const std::optional<std::string>& plainValue) const {
    return plainValue;
}

UserSettings& UserSettings::Instance() {
    // The process-wide object reads the user's protected store; objects made elsewhere read plain.
    static UserSettings settings;
    static std::once_flag sourceSet;
    // Runs before the first caller gets the reference, and a thread arriving meanwhile waits, so
    // no caller can load before the source is set.
    std::call_once(sourceSet, [] { settings.SetPasswordSource(UserPasswordSource()); });
    return settings;
}

// Sets what the getters return before a load. codePage has no initializer in the class and would
// be indeterminate without this one.
UserSettings::UserSettings()
    : passwordSource(std::make_shared<PlainPasswordSource>()), configUrl(DefaultConfigUrl()),
      websiteUrl(DefaultWebsiteUrl()), databaseFolder(DefaultDatabaseFolder()), codePage(kDefaultCodePage) {}

// Null means the plain source. That keeps the pointer usable for LoadFrom, which calls through it
// without a check.
void UserSettings::SetPasswordSource(std::shared_ptr<const PasswordSource> source) {
    passwordSource = source ? std::move(source) : std::make_shared<PlainPasswordSource>();
}

std::string UserSettings::DefaultConfigUrl() {
    return "http://www.example.com/Ostrel/Ostrel_EU_ENG.txt";
}

std::string UserSettings::DefaultWebsiteUrl() {
    return "http://www.example.com/";
}

// The result ends in "/", and DefaultDatabaseFolder relies on that when it appends "Saves/".
std::string UserSettings::DataFolder() {
    QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (data.isEmpty())
        data = QDir::homePath() + QLatin1String("/.local/share");
    return (data + QLatin1String("/Pendrel/")).toStdString();
}

std::string UserSettings::DefaultDatabaseFolder() {
    return DataFolder() + "Saves/";
}

void UserSettings::Load() {
    if (!loaded)
        Read(std::nullopt);
}

// Shares the loaded flag with Load: whichever runs first decides the source, and a later call of
// either does nothing.
void UserSettings::LoadFromFile(const std::string& path) {
    if (!loaded)
        Read(path);
}

void UserSettings::Reload() {
    // SourceFile() returns a copy and has released the lock before Read starts. Read needs that
    // lock again in CopyFrom, and the mutex is not recursive.
    if (loaded)
        Read(SourceFile());
}

void UserSettings::Read(const std::optional<std::string>& file) {
    std::unique_ptr<QSettings> settings =
        file ? std::make_unique<QSettings>(QString::fromStdString(*file), QSettings::IniFormat)
             : std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                           QString::fromUtf8(SettingsKey::Organisation),
                                           QString::fromUtf8(SettingsKey::Application));
    // LoadFrom appends to the recent lists, so it needs an empty object; run on this one, a reload
    // would add the entries a second time.
    UserSettings fresh;
    // Must come before LoadFrom, which asks the source. CopyFrom also takes over the source of
    // `fresh`, so without this line each load would put the plain one back.
    fresh.SetPasswordSource(passwordSource);
    fresh.LoadFrom(*settings);
    fresh.sourceFile = file;
    CopyFrom(fresh);
    // The process-wide settings set the process's code page; other objects only read theirs.
    if (this == &Instance())
        SetTextCodePage(fresh.codePage);
}

std::optional<std::string> UserSettings::SourceFile() const {
    return Locked(sourceFile);
}

UserSettings::UserSettings(const UserSettings& other) {
    CopyFrom(other);
}

UserSettings& UserSettings::operator=(const UserSettings& other) {
    // Self-assignment has to stop here, because CopyFrom would lock the same mutex twice.
    if (this != &other)
        CopyFrom(other);
    return *this;
}

// Every load reaches the object through this list: a field added to the class but not here would
// keep its old value after a reload.
void UserSettings::CopyFrom(const UserSettings& fresh) {
    // Takes both locks in one step, which avoids a deadlock when two threads copy in opposite
    // directions.
    std::scoped_lock guard(lock, fresh.lock);
    passwordSource = fresh.passwordSource;
    sourceFile = fresh.sourceFile;
    sourceName = fresh.sourceName;
    origins = fresh.origins;
    region = fresh.region;
    username = fresh.username;
    friendlyUsername = fresh.friendlyUsername;
    password = fresh.password;
    emailAddress = fresh.emailAddress;
    configUrl = fresh.configUrl;
    websiteUrl = fresh.websiteUrl;
    databaseFolder = fresh.databaseFolder;
    cardImage = fresh.cardImage;
    recentCardImages = fresh.recentCardImages;
    recentConsoles = fresh.recentConsoles;
    pcDatabaseOrder = fresh.pcDatabaseOrder;
    onlineOrder = fresh.onlineOrder;
    codePage = fresh.codePage;
    recentItems = fresh.recentItems;
    recentDays = fresh.recentDays;
    scale = fresh.scale;
    // IsLoaded reads this flag without the lock, so it is set after the values.
    loaded = fresh.loaded.load();
}

// Looks at the user's own settings even if the process-wide object was loaded from a given file,
// and does not call SetTextCodePage.
int UserSettings::ReadUserCodePage() {
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope, QString::fromUtf8(SettingsKey::Organisation),
                       QString::fromUtf8(SettingsKey::Application));
    return ReadCodePage(settings).value_or(kDefaultCodePage);
}

std::optional<int> UserSettings::ReadUserScale() {
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope, QString::fromUtf8(SettingsKey::Organisation),
                       QString::fromUtf8(SettingsKey::Application));
    return ReadScale(settings).percent;
}

// LoadFrom notes no origin for the recent lists and the two orders, so those keys give Default
// even after a load.
SettingOrigin UserSettings::GetOrigin(const std::string& key) const {
    std::lock_guard guard(lock);
    auto found = origins.find(key);
    return found == origins.end() ? SettingOrigin::Default : found->second;
}

// Takes no lock, so it must run on an object no other thread can see, as Read does. The username
// has to be read before the password, because the source is asked with it.
void UserSettings::LoadFrom(QSettings& settings) {
    sourceName = settings.fileName().toStdString();
    // A value is from the file when taken; stored but not taken means refused.
    auto note = [&](const char* key, bool taken) {
        origins[key] = taken                                         ? SettingOrigin::SettingsFile
                       : settings.contains(QString::fromUtf8(key)) ? SettingOrigin::Refused
                                                                    : SettingOrigin::Default;
    };
    auto readString = [&](const char* key) {
        std::optional<std::string> value = ReadString(settings, key);
        note(key, value.has_value());
        return value.value_or("");
    };
    auto readPathOrUrl = [&](const char* key, const std::string& fallback) {
        // Empty asks for the default; it is not a refused value.
        origins[key] = settings.value(QString::fromUtf8(key)).toString().isEmpty() ? SettingOrigin::Default
                                                                                    : SettingOrigin::SettingsFile;
        return ReadPathOrUrl(settings, key, fallback);
    };

    // A stored "3" gives nullopt here but is present in the settings, so it is noted as Refused
    // and the region becomes 1, Europe.
    std::optional<int> storedRegion = ReadRegion(settings);
    note(SettingsKey::Region, storedRegion.has_value());
    region = storedRegion.value_or(kRegionEurope);
    friendlyUsername = readString(SettingsKey::FriendlyUsername);
    emailAddress = readString(SettingsKey::EmailAddress);
    username = readString(SettingsKey::Username);

    std::optional<std::string> plainPassword = ReadString(settings, SettingsKey::Password);
    note(SettingsKey::Password, plainPassword.has_value());
    // The source is asked even when the plain value is missing or refused, since it may find the
    // password elsewhere. With the plain source, a stored password of 300 characters ends as an
    // empty one with origin Refused.
    PasswordReading reading = passwordSource->Read(username, plainPassword);
    password = reading.password.value_or("");
    // A refused plain value stays visible as refused when nothing else gave a password.
    if (reading.password || origins[SettingsKey::Password] != SettingOrigin::Refused)
        origins[SettingsKey::Password] = reading.password ? reading.origin : SettingOrigin::Default;

    configUrl = readPathOrUrl(SettingsKey::ConfigUrl, DefaultConfigUrl());
    websiteUrl = readPathOrUrl(SettingsKey::WebsiteUrl, DefaultWebsiteUrl());
    // The slash is added after the default is chosen and "~/" expanded, so GetDatabaseFolder can
    // promise it for a stored value written without one.
    databaseFolder = WithTrailingSlash(readPathOrUrl(SettingsKey::DatabaseFolder, DefaultDatabaseFolder()));
    cardImage = readPathOrUrl(SettingsKey::CardImage, "");
    // Takes the first eight entries that qualify; one that does not start with "/" is passed over
    // without using up a place.
    for (const QString& recent : settings.value(QString::fromUtf8(SettingsKey::RecentCardImages)).toStringList())
        if (recent.startsWith(QLatin1Char('/')) && recentCardImages.size() < 8)
            recentCardImages.push_back(recent.toStdString());
    // An address that carries a password is not taken: none is ever kept here.
    for (const QString& recent : settings.value(QString::fromUtf8(SettingsKey::RecentConsoles)).toStringList())
        if (recent.startsWith(QStringLiteral("ftp://")) && !recent.section(QLatin1Char('@'), 0, 0).mid(6).contains(QLatin1Char(':')) &&
            recentConsoles.size() < 5)
            recentConsoles.push_back(recent.toStdString());
    // Other text leaves the field empty, as it started, which stands for the list's own order.
    for (auto [key, order] : {std::pair{SettingsKey::PcDatabaseOrder, &pcDatabaseOrder},
                              std::pair{SettingsKey::OnlineOrder, &onlineOrder}}) {
        const QString value = settings.value(QString::fromUtf8(key)).toString();
        if (value == QLatin1String("name") || value == QLatin1String("date") || value == QLatin1String("size"))
            *order = value.toStdString();
    }
    std::optional<int> storedCodePage = ReadCodePage(settings);
    note(SettingsKey::CodePage, storedCodePage.has_value());
    codePage = storedCodePage.value_or(kDefaultCodePage);
    const WindowScale::Parse storedScale = ReadScale(settings);
    // "150%" gives 150 from the settings file, an empty or missing value is automatic and counts
    // as Default, and "20" is under the minimum and so Refused. The last two both leave scale
    // without a value.
    origins[SettingsKey::Scale] = storedScale.percent    ? SettingOrigin::SettingsFile
                                  : storedScale.automatic ? SettingOrigin::Default
                                                          : SettingOrigin::Refused;
    scale = storedScale.percent;
    // A number out of range is refused, not clamped: 20000 gives the default 100, not 10000.
    const std::optional<int> items = ReadCount(settings, SettingsKey::RecentItems, kMaxRecentItems);
    note(SettingsKey::RecentItems, items.has_value());
    recentItems = items.value_or(kDefaultRecentItems);
    const std::optional<int> days = ReadCount(settings, SettingsKey::RecentDays, kMaxRecentDays);
    note(SettingsKey::RecentDays, days.has_value());
    recentDays = days.value_or(kDefaultRecentDays);
    // Set even when nothing was stored, so a start without settings counts as loaded with the
    // defaults.
    loaded = true;
}
