#pragma once
// What a path names, by its extension: a picture, a movie clip or anything else
// (a page).
#include "runtime/text/sstring.h"

enum guiFileType : int { guiFilePicture = 0, guiFileMovie = 1, guiFilePage = 2 };

guiFileType getFindFileType(const sstring& path);
