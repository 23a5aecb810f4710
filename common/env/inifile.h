// The player's ini configuration files.
//
// An IniFile stands for one file (its main path) with a local overlay that
// is read before it (the same name with ".local" before the extension) and
// an optional fallback file read after it. Reads go overlay -> main ->
// fallback, each consulted only while the one before gave an empty text;
// every write goes to the main file only and never deletes anything. The
// object keeps no cache: each call reads the file anew, so a change made by
// another thread or process is seen at once.
//
// Getters take (key, default, section) and setters (key, value, section).
// An empty key or section read lists the names (keys of the section, or the
// sections), each ended by a NUL. Values are cut at 2047 characters. Narrow
// texts are UTF-8. Numbers are written in plain decimal; doubles and floats
// in the shortest form that reads back as the same value.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kyr {

class IniFile {
public:
    // A relative path is looked up in the current folder and, when no file is
    // there, beside the executable; a per-user one lies in userFolder(). The
    // fallback is resolved like a path that is not per-user.
    IniFile(const std::wstring& path, bool perUser, const std::wstring& fallbackPath);

    // The singletons. Only the first call's path counts (null or empty: the
    // default name); later calls return the same object. userIni and
    // factoryIni build the main ini first and read it as their fallback.
    static IniFile& mainIni(const wchar_t* path = nullptr);     // <exe>.ini
    static IniFile& userIni(const wchar_t* path = nullptr);     // <exe>.ini, per user
    static IniFile& factoryIni(const wchar_t* path = nullptr);  // FactoryConfig.ini, per user

    // The executable's file name without folder and extension.
    static std::wstring exeBaseName();
    // %LOCALAPPDATA%/KYR (created when missing); "" when the application-data
    // folder cannot be determined.
    static std::wstring userFolder();

    // Wide standard strings.
    std::wstring getString(const std::wstring& key, const std::wstring& defaultValue,
                           const std::wstring& section) const;
    bool getBool(const std::wstring& key, bool defaultValue, const std::wstring& section) const;
    int getInt(const std::wstring& key, int defaultValue, const std::wstring& section) const;
    int64_t getInt64(const std::wstring& key, int64_t defaultValue, const std::wstring& section) const;
    float getFloat(const std::wstring& key, float defaultValue, const std::wstring& section) const;
    double getDouble(const std::wstring& key, double defaultValue, const std::wstring& section) const;
    // Splits at every character of the separator (empty: ","), dropping empty
    // items; an empty value leaves the list alone and gives 0.
    int getStringList(std::vector<std::wstring>& list, const std::wstring& key, const std::wstring& separator,
                      const std::wstring& section) const;
    bool setString(const std::wstring& key, const std::wstring& value, const std::wstring& section);
    bool setBool(const std::wstring& key, bool value, const std::wstring& section);
    bool setInt(const std::wstring& key, int value, const std::wstring& section);
    bool setInt64(const std::wstring& key, int64_t value, const std::wstring& section);
    bool setFloat(const std::wstring& key, float value, const std::wstring& section);
    bool setDouble(const std::wstring& key, double value, const std::wstring& section);

    // Narrow standard strings.
    std::string getString(const std::string& key, const std::string& defaultValue, const std::string& section) const;
    bool getBool(const std::string& key, bool defaultValue, const std::string& section) const;
    int getInt(const std::string& key, int defaultValue, const std::string& section) const;
    int64_t getInt64(const std::string& key, int64_t defaultValue, const std::string& section) const;
    float getFloat(const std::string& key, float defaultValue, const std::string& section) const;
    double getDouble(const std::string& key, double defaultValue, const std::string& section) const;
    int getStringList(std::vector<std::string>& list, const std::string& key, const std::string& separator,
                      const std::string& section) const;
    bool setString(const std::string& key, const std::string& value, const std::string& section);
    bool setBool(const std::string& key, bool value, const std::string& section);
    bool setInt(const std::string& key, int value, const std::string& section);
    bool setInt64(const std::string& key, int64_t value, const std::string& section);
    bool setFloat(const std::string& key, float value, const std::string& section);
    bool setDouble(const std::string& key, double value, const std::string& section);

    // C strings; a null pointer counts as "".
    std::wstring getString(const wchar_t* key, const wchar_t* defaultValue, const wchar_t* section) const;
    bool getBool(const wchar_t* key, bool defaultValue, const wchar_t* section) const;
    int getInt(const wchar_t* key, int defaultValue, const wchar_t* section) const;
    // Appends to the list without clearing it: the pieces between
    // occurrences of the whole separator, empty ones included.
    std::vector<std::wstring>& getStringList(const wchar_t* key, std::vector<std::wstring>& list,
                                             const wchar_t* section, const wchar_t* separator) const;
    bool setString(const wchar_t* key, const wchar_t* value, const wchar_t* section);
    bool setBool(const wchar_t* key, bool value, const wchar_t* section);
    bool setInt(const wchar_t* key, int value, const wchar_t* section);
    bool setInt64(const wchar_t* key, int64_t value, const wchar_t* section);
    bool setFloat(const wchar_t* key, float value, const wchar_t* section);
    bool setDouble(const wchar_t* key, double value, const wchar_t* section);
    // Items joined in order, the separator (null or empty: ",") put in front
    // of an item whenever the text so far is not empty.
    bool setStringList(const wchar_t* key, const std::vector<std::wstring>& list, const wchar_t* section,
                       const wchar_t* separator);

    std::string getString(const char* key, const char* defaultValue, const char* section) const;
    // As the narrow standard form, returning the list.
    std::vector<std::string>& getStringList(const char* key, std::vector<std::string>& list, const char* section,
                                            const char* separator) const;
    bool setString(const char* key, const char* value, const char* section);
    bool setStringList(const char* key, const std::vector<std::string>& list, const char* section,
                       const char* separator);

    // True when the main path is not empty and the file exists.
    bool exists() const;
    const std::wstring& path() const { return m_path; }
    const std::wstring& localPath() const { return m_localPath; }
    const std::wstring& fallbackPath() const { return m_fallbackPath; }

private:
    void setMainPath(const std::wstring& path, bool perUser);
    void setFallbackPath(const std::wstring& path);

    std::wstring m_path;
    std::wstring m_localPath;
    std::wstring m_fallbackPath;
};

}  // namespace kyr
