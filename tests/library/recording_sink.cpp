/*
 * Gives a stream whose callbacks record what they receive in the RecordingSink around it and send
 * nothing on. The constructor points the stream at one shared constant table, and callers reach
 * the functions here through it. Characters and strings go through the block write, so body and
 * wire grow together there; header blocks are added to wire but not to body.
 */
#include "recording_sink.h"

#include "library/lists/list.h"

namespace weblib_test {
namespace {

// The cast relies on stream being the first member of RecordingSink.
RecordingSink *self(HTStream *stream) { return reinterpret_cast<RecordingSink *>(stream); }

int sink_free(HTStream *stream) { return ++self(stream)->frees; }
int sink_abort(HTStream *stream) { return ++self(stream)->aborts; }
int sink_write(HTStream *stream, const char *data, int length) {
    self(stream)->body.append(data, length);
    self(stream)->wire.append(data, length);
    return length;
}
int sink_put_character(HTStream *stream, int character) {
    const char c = static_cast<char>(character);
    return sink_write(stream, &c, 1);
}
int sink_put_string(HTStream *stream, const char *text) {
    return sink_write(stream, text, static_cast<int>(std::char_traits<char>::length(text)));
}
// The limit is exclusive: with broken_after 5, a body of 5 bytes still reports status, and 6 bytes
// give -1.
int sink_status(HTStream *stream, int *status) {
    RecordingSink *sink = self(stream);
    *status = sink->broken_after >= 0 && static_cast<long>(sink->body.size()) > sink->broken_after ? -1 : sink->status;
    return *status;
}
int sink_message(HTStream *stream, int message, void *argument) {
    RecordingSink *sink = self(stream);
    sink->messages.push_back(message);
    if (message == HT_STREAM_MSG_IDENTITY && argument != nullptr) *static_cast<int *>(argument) = sink->identity;
    return 0;
}
int sink_put_headers(HTStream *stream, HTResponseStatus *status) {
    RecordingSink *sink = self(stream);
    // A null status line counts as empty.
    std::string block = status->statusLine != nullptr ? status->statusLine : "";
    HTList *cursor = status->headers;
    while (auto *line = static_cast<const char *>(HTList_nextObjectF(&cursor))) block += line;
    block += "\r\n";
    sink->header_blocks.push_back(block);
    sink->wire += block;
    return sink->put_headers_result;
}

const HTStreamClass kRecordingClass = {"RecordingSink", sink_free,  sink_abort,   sink_put_character, sink_put_string,
                                       sink_write,      sink_status, sink_message, sink_put_headers};

}  // namespace

RecordingSink::RecordingSink() { stream.isa = &kRecordingClass; }

}  // namespace weblib_test
