#include "support/locales.hpp"

#include "support/file_systems.hpp"

#include <cstdlib>
#include <filesystem>

namespace qormml::harness {

namespace fs = std::filesystem;

namespace {

class PrivateLocales {
public:
    PrivateLocales()
    {
        fs::permissions(folder_.path(), fs::perms(0755)); // for a run as another user too
        for (const char* locale : {code_page_932, code_page_1252}) {
            const fs::path made = folder_.path() / locale;
            const std::string language = std::string(locale).substr(0, std::string(locale).find('.'));
            if (run_tool({"localedef", "-i", language, "-f", "UTF-8", made.string()}) != 0 || !fs::exists(made)) {
                why_ = std::string("cannot make the locale ") + locale + " (apt-get install locales)";
                return;
            }
        }
    }
    const fs::path& path() const { return folder_.path(); }
    const std::string& why() const { return why_; }

private:
    TempDir folder_;
    std::string why_;
};

const PrivateLocales& private_locales()
{
    static const PrivateLocales locales;
    return locales;
}

} // namespace

const std::string& locales_missing()
{
    return private_locales().why();
}

ChildSetup in_locale(const char* locale)
{
    const std::string folder = private_locales().path().string();
    return [folder, locale] {
        setenv("LOCPATH", folder.c_str(), 1);
        setenv("LC_ALL", locale, 1);
        setenv("LANG", locale, 1);
    };
}

} // namespace qormml::harness
