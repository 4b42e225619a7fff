#include "session/font_configuration.h"

#include <fontconfig/fontconfig.h>

#include <thread>

namespace platform {

void startReadingFontConfiguration()
{
    // Fontconfig keeps one configuration for the process and takes the first one built.
    std::thread([] { FcInit(); }).detach();
}

bool hintingWanted(const QStringList& families, int pixelSize)
{
    FcPattern* pattern = FcPatternCreate();
    for (const QString& family : families)
        FcPatternAddString(pattern, FC_FAMILY,
                           reinterpret_cast<const FcChar8*>(family.toUtf8().constData()));
    FcPatternAddDouble(pattern, FC_PIXEL_SIZE, pixelSize);
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    // The match carries the rules that apply to the face found ("target=font").
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    FcBool hinting = FcTrue;
    if (match) {
        FcPatternGetBool(match, FC_HINTING, 0, &hinting);
        FcPatternDestroy(match);
    }
    FcPatternDestroy(pattern);
    return hinting;
}

} // namespace platform
