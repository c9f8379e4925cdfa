#pragma once
// How the forwarder's parts read the thread record alike: whether origin
// connections are pooled, which client connection the request came on, and
// the input buffer kept over the current origin socket.
#include "library/core/library_config.h"
#include "library/core/thread_record.h"
#include "library/session/input_socket.h"
#include "library/session/session_info.h"

namespace rez_library_forwarder {

inline bool pooling(const HTThdGlobals *record) {
    return record->config != nullptr && record->config->connection_pooling != 0;
}

inline SessionInfo *client_connection(HTThdGlobals *record) {
    return record->request.client_connection != nullptr ? record->request.client_connection : record->session;
}

inline bool persist_mapping(HTThdGlobals *record) {
    SessionInfo *session = client_connection(record);
    return session != nullptr && session->persist_mapping != 0;
}

// Made anew when the origin socket changed since the last one was made.
inline HTInputSocket *origin_input(HTThdGlobals *record) {
    HTInputSocket *input = record->request.origin_input;
    if (input == nullptr || input->socket != record->origin.socket) {
        input = HTInputSocket_new(record->origin.socket, record);
        record->request.origin_input = input;
    }
    return input;
}

}  // namespace rez_library_forwarder
