#include "FontUtils.h"

#include "PrivateFont.h"

#include "CurrentLocale.h"
#include "Logging.h"
#include "TidewellDirectory.h"

#include <FL/Enumerations.H>
#include <FL/Fl.H>

#include <Poco/Path.h>

#include <array>

namespace tw::ui::FontUtils {

namespace {

const std::array<const char*, 6> FONT_LANGUAGES = {"de", "en", "es", "fr", "it", "pt_BR"};

std::string fontPath(const std::string& fileName)
{
    return Poco::Path(util::TidewellDirectory::getLibDir(), Poco::Path::PATH_NATIVE)
        .makeDirectory()
        .setFileName(fileName)
        .toString();
}

bool registerFontFile(const std::string& fileName)
{
    const std::string path = fontPath(fileName);
    if (registerPrivateFont(path))
        return true;
    TW_LOG(Poco::Message::PRIO_DEBUG, "Error loading font %s", path);
    return false;
}

// The toolkit's font table names each face by one style letter (' ' plain,
// 'B' bold, 'I' italic, 'P' bold italic) followed by the family name, and
// Fl::get_font_name renders that as "Delicious Bold bold" and the like. With
// fontconfig a family whose only file is bold is listed with 'B' alone, so
// comparing get_font_name with "Delicious Bold" would never match. A face's
// name here is therefore the family exactly as the table holds it, and a
// plain entry wins over a styled one of the same family, so "Delicious"
// never maps the regular slot to a bold face. On Windows the table lists
// each family once plainly, which this finds the same way.
bool isNamed(int index, const std::string& name, bool plainOnly)
{
    const char* entry = Fl::get_font(static_cast<Fl_Font>(index));
    if (entry == nullptr || entry[0] == '\0')
        return false;
    if (plainOnly && entry[0] != ' ')
        return false;
    return name == entry + 1;
}

/// Searches from the last index down, so among equal names the highest wins.
int lastIndexNamed(const std::string& name, int count, bool plainOnly)
{
    for (int i = count - 1; i >= 0; --i) {
        if (isNamed(i, name, plainOnly))
            return i;
    }
    return -1;
}

} // namespace

void loadFonts()
{
    const std::string locale = util::CurrentLocale::getLocale();
    if (!isFontLanguage(locale)) {
        TW_LOG(Poco::Message::PRIO_DEBUG, "Not loading font because language is %s", locale);
        return;
    }
    if (!registerFontFile("delicious.ttf") || !registerFontFile("delicious-bold.ttf"))
        return;

    // findFont fills the toolkit's font table on its first call, which is
    // only now, after the registration, so the table holds the new faces.
    const int regular = findFont("Delicious");
    if (regular != -1)
        Fl::set_font(FL_HELVETICA, static_cast<Fl_Font>(regular));
    const int bold = findFont("Delicious Bold");
    if (bold != -1)
        Fl::set_font(FL_HELVETICA_BOLD, static_cast<Fl_Font>(bold));
}

int findFont(const std::string& name)
{
    const int count = Fl::set_fonts(name.c_str());
    int index = lastIndexNamed(name, count, true);
    if (index == -1)
        index = lastIndexNamed(name, count, false);
    if (index == -1) {
        TW_LOG(Poco::Message::PRIO_DEBUG, "Font %s not found :(", name);
        return -1;
    }
    TW_LOG(Poco::Message::PRIO_TRACE, "Font %s found!", name);
    return index;
}

bool isFontLanguage(std::string locale)
{
    for (const char* language : FONT_LANGUAGES) {
        if (locale == language)
            return true;
    }
    return false;
}

} // namespace tw::ui::FontUtils
