#pragma once
// HTTPServerSocket is both the request server (port, host, dispatcher; an accept
// thread and one thread per request) and the request object every accepted
// connection gets: the parsed head, typed reads of the body, the answer buffer
// and the return code that becomes the status line.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "admin/daemon/protocol/request_head.h"
#include "runtime/text/sstring.h"

class BaseSocket;
struct ServerState;

class HTTPServerSocket {
public:
    enum RETURN_CODE : int {
        RC_UNSET = 0,
        RC_OK = 1,             // 200
        RC_ACCEPTED = 2,       // 202
        RC_NO_CONTENT = 3,     // 204
        RC_BAD_REQUEST = 4,    // 400
        RC_FORBIDDEN = 5,      // 403
        RC_NOT_FOUND = 6,      // 404
        RC_UNAUTHORIZED = 7,   // 401
        RC_NOT_ALLOWED = 8,    // 405
        RC_SERVER_ERROR = 9,   // 500
        RC_PRECONDITION = 10,  // 412
        RC_TIMEOUT = 11,       // 408
        RC_NOT_ACCEPTABLE = 12 // 406
    };
    using Handler = void (*)(HTTPServerSocket&);

    // The server: starts the accept thread and returns once it has tried to listen.
    HTTPServerSocket(unsigned short port, sstring host, unsigned long backlog, Handler handler);
    // A request on an accepted connection whose session has begun: reads the head
    // (refused heads leave the method type 0 and the URI empty).
    explicit HTTPServerSocket(BaseSocket* connection);
    // Server: stops accepting, waits for recent requests, then wakes and joins the rest
    // (bounded). Request: frees the answer buffer.
    ~HTTPServerSocket();
    HTTPServerSocket(const HTTPServerSocket&) = delete;
    HTTPServerSocket& operator=(const HTTPServerSocket&) = delete;

    bool isServerRunning() const;
    // True after a server's destruction left request threads running (they keep
    // what they use); the daemon then leaves the token table to the process's end.
    static bool RequestsOutlivedServer();

    int getMethodType() const { return method_type_; }
    sstring getRequestURI() const { return sstring(uri_.c_str()); }
    const std::string& requestUriBytes() const { return uri_; }
    sstring getClientIP() const { return sstring(client_ip_.c_str()); }
    const std::string& clientAddress() const { return client_ip_; }

    void setReturnCode(RETURN_CODE code) { return_code_ = code; }
    RETURN_CODE getReturnCode() const { return return_code_; }
    // The status an answer with this code carries.
    static int StatusOf(RETURN_CODE code);

    // Typed reads of the body, in order; false when the field did not arrive whole.
    [[nodiscard]] bool getData(sstring* text);
    [[nodiscard]] bool getData(std::uint8_t* value);
    [[nodiscard]] bool getData(std::uint32_t* value);

    // Appends to the answer; nothing is sent before the handler has returned.
    bool sendData(const sstring& text);
    bool sendData(std::uint32_t value);
    bool sendData(std::uint16_t value);
    bool sendData(std::uint8_t value);
    bool sendData(const void* bytes, unsigned long count);
    const std::vector<std::uint8_t>& answerBytes() const { return output_; }
    // Clears the return code and the answer collected so far.
    void discardAnswer() {
        return_code_ = RC_UNSET;
        output_.clear();
    }

    // Status line, then the answer when the code is 1 (or unset with data).
    bool respondToClient();
    // Child side of the run-as-user relay.
    bool sendDataOverPipe(int descriptor);

private:
    friend struct ServerState;
    void parseHeaderData();
    // Reads more bytes into the input buffer; false at end, error or time-out.
    bool ReceiveMore();
    // Makes sure count bytes are buffered at the read position.
    bool Need(std::size_t count);

    // Server.
    std::shared_ptr<ServerState> server_;
    // Request.
    BaseSocket* connection_ = nullptr;
    int method_type_ = METHOD_NONE;
    std::string method_;
    std::string uri_;
    std::string client_ip_;
    RETURN_CODE return_code_ = RC_UNSET;
    std::vector<std::uint8_t> input_;
    std::size_t read_position_ = 0;
    std::vector<std::uint8_t> output_;
};
