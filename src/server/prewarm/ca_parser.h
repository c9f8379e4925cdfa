#pragma once
// The response parsers: a growable buffer, the parser base with its sink
// chain, and the HTTP parser that reads the status line, the headers and the
// body (with Content-Length, chunked, or up to the close) and hands the body
// to its sink. Parsers never store a whole response.

#include <string>
#include <utility>
#include <vector>

#include "library/core/ht_defs.h"

class CAURL;

class CABuffer {
public:
    static constexpr int maxBufferSize = 65536;
    explicit CABuffer(int size);
    virtual ~CABuffer();
    CABuffer(const CABuffer &) = delete;
    CABuffer &operator=(const CABuffer &) = delete;

    // Bytes accepted: 0 when there is no room, -1 when growing fails.
    int addData(const char *data, int size);
    void adjustReadP(int count);
    int getBufferSize() const { return buffer_size_; }
    int getContentSize() const { return content_size_; }
    char *getBuffer() { return buffer_; }
    char *getReadP() { return read_ != nullptr ? read_ : buffer_; }
    char **getReadPP() { return &read_; }
    char *getWriteP() { return write_ != nullptr ? write_ : buffer_; }
    char **getWritePP() { return &write_; }
    void adjustContentSize() { content_size_ = static_cast<int>(getWriteP() - getReadP()); }

private:
    int buffer_size_;
    int content_size_ = 0;
    char *buffer_;
    char *read_ = nullptr;
    char *write_ = nullptr;
};

class CAParser {
public:
    explicit CAParser(CAURL *url);
    CAParser(CAURL *url, HTThdGlobals *record);
    virtual ~CAParser();
    CAParser(const CAParser &) = delete;
    CAParser &operator=(const CAParser &) = delete;

    // Bytes accepted; may set *stop (no more data wanted) and *close (the
    // connection must be closed).
    virtual int consume(char *data, int size, int *stop, int *close);
    void addSink(CAParser *parser);
    CAParser *sink() const { return sink_; }

protected:
    CAParser *sink_ = nullptr;
    CAURL *url_;
    HTThdGlobals *record_;
    CABuffer *input_;
};

class CAParseHTTP : public CAParser {
public:
    static constexpr int maxChunkedSize = 2097152;
    explicit CAParseHTTP(CAURL *url);
    CAParseHTTP(CAURL *url, HTThdGlobals *record);
    ~CAParseHTTP() override;

    int consume(char *data, int size, int *stop, int *close) override;
    int getHTTPRequestRC() const { return status_; }
    int state() const { return state_; }
    // The value of the latest header of that name (with its colon, found
    // without regard to case), or null.
    const char *header(const char *name) const;

private:
    enum BodyKind { kNoBody, kLength, kChunked, kToClose };
    void runStates(int *stop, int *close);
    bool statusLine();
    bool headers();
    void headersComplete(int *close);
    void body(int *stop, int *close);
    void unchunk(int *stop, int *close);
    void flushChunks();
    void passToSink(const char *data, int size, int *stop, int *close, int *accepted);
    void followLocation();

    int state_ = 0;
    int status_ = 0;
    std::vector<std::pair<std::string, std::string>> headers_;
    long content_length_ = 0;
    long received_ = 0;
    BodyKind body_ = kNoBody;
    int chunk_state_ = 3;
    CABuffer *chunks_;
    long chunk_remaining_ = 0;
    char size_digits_[33] = {};
    int digit_count_ = 0;
    long chunk_size_ = 0;
};
