// The request side of HTTPServerSocket: head, typed body reads, answer buffer,
// answer and the child's side of the run-as-user relay.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "admin/daemon/methods/pipe_record.h"
#include "admin/daemon/net/base_socket.h"
#include "admin/daemon/protocol/http_server_socket.h"
#include "admin/daemon/protocol/wire_codec.h"

namespace {

constexpr std::size_t kReceiveChunk = 4096;
// Consumed input is dropped once this much has piled up in front of the read position.
constexpr std::size_t kCompactAfter = 65536;

}  // namespace

// Construction blocks until the head is complete or refused, or a receive fails, so ServeRequest
// restarts the deadline just before it.
HTTPServerSocket::HTTPServerSocket(BaseSocket* connection) : connection_(connection) { parseHeaderData(); }

bool HTTPServerSocket::ReceiveMore() {
    if (connection_ == nullptr) return false;
    // Only bytes before the read position go, so unread input moves to the front and spans taken
    // earlier become invalid.
    if (read_position_ >= kCompactAfter) {
        input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(read_position_));
        read_position_ = 0;
    }
    const std::size_t old_size = input_.size();
    input_.resize(old_size + kReceiveChunk);
    int count = 0;
    const bool ok = connection_->RecvData(input_.data() + old_size, kReceiveChunk, &count);
    // The buffer was grown by a whole chunk for the receive and is cut back to what arrived: 100
    // bytes received leave old_size + 100, a failure leaves old_size.
    input_.resize(old_size + (ok && count > 0 ? static_cast<std::size_t>(count) : 0));
    return ok && count > 0;
}

// The subtraction cannot wrap because read_position_ never passes input_.size(): it moves only
// over bytes already buffered.
bool HTTPServerSocket::Need(std::size_t count) {
    while (input_.size() - read_position_ < count)
        if (!ReceiveMore()) return false;
    return true;
}

// Reads wait no longer than the deadline the server gives the connection for the
// whole request: a client that stops in its head or its body stops only itself.
void HTTPServerSocket::parseHeaderData() {
    if (connection_ == nullptr) return;
    client_ip_ = connection_->GetSocketPeer().c_str();
    for (;;) {
        // The first pass scans an empty buffer and gets NeedMore, which triggers the first
        // receive. Since read_position_ is still 0 here, ReceiveMore drops nothing and each scan
        // starts at the head's first byte.
        const HeadScan scan = ScanRequestHead(input_);
        if (scan.status == HeadStatus::Complete) {
            const RequestLine line = ParseRequestLine(std::span(input_).first(scan.length));
            method_ = line.method;
            uri_ = line.uri;
            method_type_ = line.type;
            // Body bytes that came along with the head stay buffered for getData: of 300 bytes
            // with a 120-byte head, 180 remain unread.
            read_position_ = scan.length;
            break;
        }
        if (scan.status == HeadStatus::TooLong || !ReceiveMore()) break;
    }
}

bool HTTPServerSocket::getData(sstring* text) {
    if (text == nullptr || server_) return false;
    StringProgress progress;
    for (;;) {
        const auto available = std::span<const std::uint8_t>(input_).subspan(read_position_);
        // The span is rebuilt from read_position_ on each pass, so progress stays valid even when
        // ReceiveMore drops consumed input.
        if (DecodeString(available, progress) == FieldStatus::Complete) break;
        // The buffer may move while it grows: the progress counts bytes, not pointers.
        if (!ReceiveMore()) return false;
    }
    // The position moves only once the whole string is there; a failed read leaves it where it
    // was.
    read_position_ += progress.consumed;
    // The sstring is built from a bare pointer without a length, so the units need a terminating
    // zero.
    progress.units.push_back(0);
    *text = sstring(progress.units.data());
    return true;
}

bool HTTPServerSocket::getData(std::uint8_t* value) {
    if (value == nullptr || server_ || !Need(1)) return false;
    *value = input_[read_position_++];
    return true;
}

bool HTTPServerSocket::getData(std::uint32_t* value) {
    // Need(4) runs before the decode, so a field cut short consumes nothing and leaves the
    // caller's value untouched.
    if (value == nullptr || server_ || !Need(4)) return false;
    *value = DecodeU32(std::span<const std::uint8_t>(input_).subspan(read_position_)).value;
    read_position_ += 4;
    return true;
}

bool HTTPServerSocket::sendData(const void* bytes, unsigned long count) {
    if (server_ || bytes == nullptr || count == 0) return false;
    // Running out of memory while the answer grows is reported as false instead of leaving as an
    // exception.
    try {
        const auto* first = static_cast<const std::uint8_t*>(bytes);
        output_.insert(output_.end(), first, first + count);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

bool HTTPServerSocket::sendData(const sstring& text) {
    std::vector<std::uint8_t> field;
    const unsigned short* units = text;
    AppendString(field, std::span<const std::uint16_t>(units, text.getLength()));
    return sendData(field.data(), field.size());
}

bool HTTPServerSocket::sendData(std::uint32_t value) {
    std::vector<std::uint8_t> field;
    AppendU32(field, value);
    return sendData(field.data(), field.size());
}

bool HTTPServerSocket::sendData(std::uint16_t value) {
    std::vector<std::uint8_t> field;
    AppendU16(field, value);
    return sendData(field.data(), field.size());
}

bool HTTPServerSocket::sendData(std::uint8_t value) { return sendData(&value, 1); }

int HTTPServerSocket::StatusOf(RETURN_CODE code) {
    // Indexed by RETURN_CODE, so the order must follow the enum: RC_UNAUTHORIZED is 7 and finds
    // 401. A value outside the table, like RC_UNSET, gives 200.
    static constexpr int kStatuses[] = {200, 200, 202, 204, 400, 403, 404, 401, 405, 500, 412, 408, 406};
    const int index = static_cast<int>(code);
    return index >= 0 && index < static_cast<int>(std::size(kStatuses)) ? kStatuses[index] : 200;
}

bool HTTPServerSocket::respondToClient() {
    if (server_ || connection_ == nullptr) return false;
    // StatusOf yields three digits, so the line takes 36 characters and fits with its terminating
    // zero.
    char status_line[64];
    const int length = std::snprintf(status_line, sizeof status_line, "HTTP/1.1 %d daemon-response-msg\r\n\r\n",
                                      StatusOf(return_code_));
    // One write for line and body: a second small segment would wait for the
    // client's delayed acknowledgement.
    std::vector<std::uint8_t> answer(status_line, status_line + length);
    // Data collected before a handler set another code, RC_NOT_FOUND for example, is left out, and
    // the client gets the status line alone.
    const bool with_body = return_code_ == RC_OK || (return_code_ == RC_UNSET && !output_.empty());
    if (with_body) answer.insert(answer.end(), output_.begin(), output_.end());
    return connection_->SendData(answer.data(), answer.size());
}

bool HTTPServerSocket::sendDataOverPipe(int descriptor) {
    // Saved first, before a later call can change errno.
    const int error = errno;
    // The pipe gets either the code with its errno or the collected data, not both; any set code,
    // RC_OK included, selects the code record.
    if (return_code_ != RC_UNSET) return WriteCodeRecord(descriptor, return_code_, error);
    return WriteDataRecords(descriptor, output_);
}
