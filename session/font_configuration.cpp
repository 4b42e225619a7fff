#include "session/font_configuration.h"

#include <QFontDatabase>

#include <fontconfig/fontconfig.h>

namespace platform {

void startReadingFontConfiguration()
{
    // Fontconfig keeps one configuration for the process and takes the first one built.
    std::thread([] { FcInit(); }).detach();
}

// Qt's font database takes calls from any thread.
FontListing::FontListing() : m_thread([] { QFontDatabase::families(); }) {}

FontListing::~FontListing()
{
    m_thread.join();
}

Face chooseFace(const QStringList& families, int pixelSize)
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
    Face face{families.value(0)};
    if (match) {
        FcChar8* family = nullptr;
        if (FcPatternGetString(match, FC_FAMILY, 0, &family) == FcResultMatch)
            face.family = QString::fromUtf8(reinterpret_cast<const char*>(family));
        FcBool hinting = FcTrue;
        FcPatternGetBool(match, FC_HINTING, 0, &hinting);
        face.hinted = hinting;
        FcPatternDestroy(match);
    }
    FcPatternDestroy(pattern);
    return face;
}

} // namespace platform
