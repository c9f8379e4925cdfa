/*
 * Sorts a path into movie, picture or page by the text from its last dot on, so "a.b.gif" goes by
 * ".gif" alone.
 */
#include "admin/gui/element/gui_file_type.h"

#include "runtime/text/istring.h"

guiFileType getFindFileType(const sstring& path) {
    const unsigned dot = path.rfind(static_cast<unsigned short>('.'));
    // No dot means a page.
    if (dot == sstring::npos) return guiFilePage;
    const istring extension(path.subString(dot));
    if (extension == ".wav" || extension == ".avi" || extension == ".avz") return guiFileMovie;
    for (const char* picture : {".bmp", ".gif", ".jpg", ".jpeg", ".png"})
        if (extension == picture) return guiFilePicture;
    return guiFilePage;
}
