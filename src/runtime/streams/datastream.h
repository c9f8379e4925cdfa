#pragma once
// datastream: a textstream over a private copy of a string's UTF-16 text, in the
// machine's own byte order; nothing is detected or converted.

#include "runtime/streams/textstream.h"

class datastream : public textstream {
public:
    explicit datastream(sstring& text);
    ~datastream() override;
};
