/*
 * Turns a method name and text fields into the bytes of one request, and the bytes of an answer
 * back into text fields. Both directions look the method up in one table, which gives the HTTP
 * verb, the request's field types and the answer's shape. Encoding checks the field count, writes
 * the head and appends each field by its type. Decoding checks the status line, then reads the
 * body through a cursor that must end exactly at the last byte.
 */
#include "daemon_protocol.h"

#include <charconv>
#include <optional>

#include "admin/daemon/protocol/wire_codec.h"
#include "call_lines.h"

namespace {

// Arguments stands for a count followed by that many texts. It has to be the last type of a
// request, because the encoder looks for it only there.
enum class Field { Text, U8, U32, Arguments };
enum class Answer { None, Token, Seconds, System, Processes, Entries, FileInfo, Text };

struct MethodShape {
    std::string_view name;
    bool post;
    std::vector<Field> request;
    Answer answer;
};

// Built on the first call and never changed, so pointers into it stay valid. Types in a row stand
// in wire order; a new answer shape also needs a case in DecodeFields.
const std::vector<MethodShape>& Methods() {
    static const std::vector<MethodShape> methods = {
        {"ping", false, {}, Answer::None},
        {"whichos", false, {}, Answer::System},
        {"auth", true, {Field::Text, Field::Text}, Answer::Token},
        {"unauth", true, {Field::Text}, Answer::None},
        {"keepalive", true, {Field::Text}, Answer::None},
        {"getexpiry", true, {Field::Text}, Answer::Seconds},
        {"iscurusradmin", true, {Field::Text}, Answer::None},
        {"enumproc", true, {Field::Text}, Answer::Processes},
        {"killproc", true, {Field::Text, Field::U32}, Answer::None},
        {"execproc", true, {Field::Text, Field::U8, Field::Text, Field::Arguments}, Answer::None},
        {"enumdir", true, {Field::Text, Field::Text}, Answer::Entries},
        {"getfileinfo", true, {Field::Text, Field::Text}, Answer::FileInfo},
        {"getdaemondir", true, {Field::Text}, Answer::Text},
    };
    return methods;
}

const MethodShape* FindMethod(std::string_view name) {
    for (const MethodShape& shape : Methods())
        if (shape.name == name) return &shape;
    return nullptr;
}

// from_chars accepts no sign or leading blank for an unsigned value, and reports one past 32 bits
// as an error. The end check refuses trailing characters, as in "12x". With largest 255, "255"
// passes and "256" does not.
std::optional<std::uint32_t> Decimal(std::string_view text, std::uint32_t largest) {
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value > largest) return std::nullopt;
    return value;
}

// A text field; a 0 unit would end the string early and a longer one would be
// cut by the daemon, so both are refused rather than sent as something else.
bool AppendText(std::vector<std::uint8_t>& out, std::string_view utf8, std::string& complaint) {
    const std::optional<std::u16string> units = Utf8ToUnits(utf8);
    if (!units) {
        complaint = "a field is not UTF-8 text";
        return false;
    }
    if (units->find(u'\0') != std::u16string::npos) {
        complaint = "a field holds a zero character";
        return false;
    }
    // The limit counts UTF-16 units, not bytes or characters, so a character outside the basic
    // plane uses two. A text of exactly kMaximumStringUnits units is already refused.
    if (units->size() >= kMaximumStringUnits) {
        complaint = "a field is longer than the daemon reads";
        return false;
    }
    std::vector<std::uint16_t> wire(units->begin(), units->end());
    AppendString(out, wire);
    return true;
}

// Reads typed fields from the front of an answer body.
class BodyCursor {
public:
    explicit BodyCursor(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    std::optional<std::uint32_t> U8() {
        if (left() < 1) return std::nullopt;
        return bytes_[at_++];
    }
    std::optional<std::uint32_t> U16() {
        if (left() < 2) return std::nullopt;
        // High byte first: 0x01 then 0x2C gives 1 * 256 + 44 = 300.
        const std::uint32_t value = (std::uint32_t{bytes_[at_]} << 8) | bytes_[at_ + 1];
        at_ += 2;
        return value;
    }
    std::optional<std::uint32_t> U32() {
        const DecodedU32 decoded = DecodeU32(bytes_.subspan(at_));
        if (decoded.status != FieldStatus::Complete) return std::nullopt;
        at_ += 4;
        return decoded.value;
    }
    std::optional<std::string> Text() {
        StringProgress progress;
        if (DecodeString(bytes_.subspan(at_), progress) != FieldStatus::Complete) return std::nullopt;
        at_ += progress.consumed;
        return UnitsToUtf8(std::u16string(progress.units.begin(), progress.units.end()));
    }
    std::size_t left() const { return bytes_.size() - at_; }

private:
    std::span<const std::uint8_t> bytes_;
    // Offset of the next unread byte. It moves only after a field was found whole, which keeps
    // left() from wrapping below zero.
    std::size_t at_ = 0;
};

bool AppendNumber(std::vector<std::string>& fields, std::optional<std::uint32_t> value) {
    if (!value) return false;
    fields.push_back(std::to_string(*value));
    return true;
}

bool AppendTextField(std::vector<std::string>& fields, std::optional<std::string> value) {
    if (!value) return false;
    fields.push_back(std::move(*value));
    return true;
}

// A count of records that the body cannot hold is a broken answer, not a reason
// to reserve memory for it.
std::optional<std::uint32_t> Count(BodyCursor& body, std::size_t smallest_record) {
    const std::optional<std::uint32_t> count = body.U32();
    // Dividing avoids the overflow that a product of count and record size could have. With 20
    // bytes left and a smallest record of 7, a count of 2 passes and 3 is refused.
    if (!count || *count > body.left() / smallest_record) return std::nullopt;
    return count;
}

// A false return can leave the fields read so far in the list; DecodeDaemonAnswer clears them.
bool DecodeFields(Answer answer, BodyCursor& body, std::vector<std::string>& fields) {
    switch (answer) {
        case Answer::None:
            return true;
        case Answer::Token: {
            const std::optional<std::uint32_t> length = body.U32();
            std::optional<std::string> token = body.Text();
            // The length sent before the token must match its size in UTF-8 bytes; it serves as a
            // check and is not passed on.
            return length && token && token->size() == *length && AppendTextField(fields, std::move(token));
        }
        case Answer::Seconds:
            return AppendNumber(fields, body.U32());
        case Answer::Text:
            return AppendTextField(fields, body.Text());
        case Answer::System:
            return AppendNumber(fields, body.U8()) && AppendNumber(fields, body.U32()) &&
                   AppendNumber(fields, body.U32()) && AppendNumber(fields, body.U32()) &&
                   AppendNumber(fields, body.U32()) && AppendTextField(fields, body.Text());
        case Answer::Processes: {
            // Seven bytes are a U32, a U8 and an empty string, which is just its ending 0 unit of
            // two bytes.
            const std::optional<std::uint32_t> count = Count(body, 7);
            if (!count) return false;
            for (std::uint32_t i = 0; i < *count; ++i)
                if (!AppendNumber(fields, body.U32()) || !AppendNumber(fields, body.U8()) ||
                    !AppendTextField(fields, body.Text()))
                    return false;
            return true;
        }
        case Answer::Entries: {
            const std::optional<std::uint32_t> count = Count(body, 3);
            if (!count) return false;
            for (std::uint32_t i = 0; i < *count; ++i)
                if (!AppendNumber(fields, body.U8()) || !AppendTextField(fields, body.Text())) return false;
            return true;
        }
        case Answer::FileInfo: {
            const std::optional<std::uint32_t> kind = body.U8();
            if (!kind || *kind > 1) return false;
            fields.push_back(std::to_string(*kind));
            // Kind 0 has no further fields; the caller then refuses any bytes after it.
            if (*kind == 0) return true;
            // Declarators are initialized in order, so these reads follow the wire order and must
            // not be rearranged.
            const auto low = body.U32(), high = body.U32();
            const auto second = body.U8(), minute = body.U8(), hour = body.U8(), day = body.U8(), month = body.U8();
            const auto year = body.U32();
            // These two are checked but not returned. Without reading them the cursor would stop
            // short of the end and the caller would refuse the answer.
            const auto weekday = body.U8(), day_of_year = body.U16();
            if (!low || !high || !second || !minute || !hour || !day || !month || !year || !weekday || !day_of_year)
                return false;
            // Widened before the shift, as shifting a 32-bit value by 32 is undefined. A high of 1
            // and a low of 5 give 4294967301.
            fields.push_back(std::to_string((std::uint64_t{*high} << 32) | *low));
            // a calendar month, as people count them
            for (std::uint32_t value : {*year, *month + 1, *day, *hour, *minute, *second})
                fields.push_back(std::to_string(value));
            return true;
        }
    }
    return false;
}

}  // namespace

bool IsDaemonMethod(std::string_view method) { return FindMethod(method) != nullptr; }

EncodedRequest EncodeDaemonRequest(std::string_view method, const std::vector<std::string>& fields) {
    EncodedRequest request;
    const MethodShape* shape = FindMethod(method);
    if (shape == nullptr) {
        request.complaint = "the daemon has no method " + std::string(method);
        return request;
    }
    // The empty test guards back(), which is undefined on an empty vector. For execproc, four
    // types with Arguments last give fixed = 3, so three or more fields are accepted, and five
    // fields send a count of 2.
    const bool takes_arguments = !shape->request.empty() && shape->request.back() == Field::Arguments;
    const std::size_t fixed = shape->request.size() - (takes_arguments ? 1 : 0);
    if (fields.size() < fixed || (!takes_arguments && fields.size() != fixed)) {
        request.complaint = std::string(method) + " takes " + std::to_string(fixed) + " fields";
        return request;
    }
    const std::string head = std::string(shape->post ? "POST" : "GET") + " /admindaemonV10/" + std::string(method) +
                             " HTTP/1.0\r\n\r\n";
    std::vector<std::uint8_t>& out = request.bytes;
    out.assign(head.begin(), head.end());
    for (std::size_t i = 0; i < fixed; ++i) {
        switch (shape->request[i]) {
            case Field::Text:
                if (!AppendText(out, fields[i], request.complaint)) return request;
                break;
            case Field::U8:
            case Field::U32: {
                const std::optional<std::uint32_t> value =
                    Decimal(fields[i], shape->request[i] == Field::U8 ? 0xFFu : 0xFFFFFFFFu);
                if (!value) {
                    request.complaint = "a number field is not a number in range";
                    return request;
                }
                if (shape->request[i] == Field::U8) AppendU8(out, static_cast<std::uint8_t>(*value));
                else AppendU32(out, *value);
                break;
            }
            case Field::Arguments:
                break;
        }
    }
    if (takes_arguments) {
        AppendU32(out, static_cast<std::uint32_t>(fields.size() - fixed));
        for (std::size_t i = fixed; i < fields.size(); ++i)
            if (!AppendText(out, fields[i], request.complaint)) return request;
    }
    // Set last, so every early return above leaves ok false; bytes can then hold a partial request
    // and must not be sent.
    request.ok = true;
    return request;
}

DecodedAnswer DecodeDaemonAnswer(std::string_view method, std::span<const std::uint8_t> bytes) {
    DecodedAnswer answer;
    const MethodShape* shape = FindMethod(method);
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    const std::size_t end = text.find("\r\n\r\n");
    // The shortest head that passes has twelve characters, such as "HTTP/1.1 200", so the reads at
    // index 8 and at 9 to 11 below stay within it.
    if (shape == nullptr || end == std::string_view::npos || !text.starts_with("HTTP/1.") || end < 12) {
        answer.complaint = "the daemon sent no status line";
        return answer;
    }
    const std::optional<std::uint32_t> status = Decimal(text.substr(9, 3), 999);
    if (!status || text[8] != ' ') {
        answer.complaint = "the daemon's status line holds no status";
        return answer;
    }
    answer.http_status = static_cast<int>(*status);
    // Any other status is still a complete answer: the fields stay empty and the body is not
    // looked at.
    if (answer.http_status != 200) {
        answer.status = AnswerStatus::Complete;
        return answer;
    }
    BodyCursor body(bytes.subspan(end + 4));
    if (!DecodeFields(shape->answer, body, answer.fields) || body.left() != 0) {
        answer.fields.clear();
        answer.complaint = "the daemon's answer does not hold the fields of " + std::string(method);
        return answer;
    }
    answer.status = AnswerStatus::Complete;
    return answer;
}
