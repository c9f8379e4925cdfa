/*
 * Gives the access-control programs their common tools: text and path handling, delays, checked
 * mutex calls, socket output, shared-object loading and singly linked node lists. The mutex,
 * library and node array helpers report failure by a code or null. List operations act on the node
 * after the one given, so a list needs a head node that is not itself an entry. Nodes come from an
 * array or singly from the heap, and the slot number tells the recycling code which, so it must
 * not be altered.
 */
#include "acl/pac_utils.h"

#include <dlfcn.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>

#include "acl/messages.h"
#include "acl/text_utils.h"

namespace acl {

std::optional<std::string> pac_change_extension(std::string_view text, char separator, std::string_view extension) {
    const auto at = text.rfind(separator);
    if (at == std::string_view::npos) return std::nullopt;
    return std::string(text.substr(0, at + 1)) + std::string(extension);
}

std::optional<std::string> pac_strip_to_basename(std::string_view text, char separator) {
    const auto at = text.rfind(separator);
    if (at == std::string_view::npos) return std::nullopt;
    return std::string(text.substr(at + 1));
}

std::string pac_normalize_path(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = c == '\\' ? '/' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// With / as separator, web is found in /opt/Web/lib at index 5, where a separator follows, but not
// in /opt/website, where an s follows.
bool pac_path_is_found(char separator, std::string_view path, std::string_view part) {
    if (part.empty()) return false;
    auto lower = [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); };
    for (std::size_t at = 0; at + part.size() <= path.size(); ++at) {
        if (at > 0 && path[at - 1] != separator) continue;
        bool same = true;
        for (std::size_t i = 0; i < part.size() && same; ++i) same = lower(path[at + i]) == lower(part[i]);
        if (!same) continue;
        const std::size_t end = at + part.size();
        if (end == path.size() || path[end] == separator || pac_isspace(path[end])) return true;
    }
    return false;
}

std::vector<std::string> pac_convert_to_arg(std::string_view text, std::size_t maximum) {
    std::vector<std::string> arguments;
    std::string current;
    // Runs one step past the last character so that the final word is stored too; the length test
    // comes first, so text is not read there.
    for (std::size_t i = 0; i <= text.size(); ++i) {
        const bool split = i == text.size() || text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r';
        if (!split) {
            current += text[i];
            continue;
        }
        if (current.empty()) continue;
        // Words past the maximum are dropped, not joined to the last one: a b c with a maximum of
        // 2 gives a and b.
        if (arguments.size() == maximum) break;
        arguments.push_back(current);
        current.clear();
    }
    return arguments;
}

bool pac_file_exists(const std::string& path, bool say) {
    if (say) pac_msg(2, 3, path.c_str());
    FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr) return false;
    std::fclose(file);
    return true;
}

void pac_thread_delay(int seconds) {
    if (seconds > 0) millisleep(static_cast<unsigned>(seconds) * 1000u);
}

void pac_debug_sleep(int seconds) {
    if (seconds == 0) {
        const char* text = std::getenv("PAC_DEBUG_SLEEP");
        if (text == nullptr) return;
        seconds = std::atoi(text);
    }
    pac_thread_delay(seconds);
}

PMutex* pac_connect_mutex() {
    // Initialised once even when threads race for it. A failed creation leaves null for good,
    // which pac_mutex_lock then reports as 55.
    static PMutex* mutex = pmutex_create();
    return mutex;
}

void pac_init_all_mutex() { pac_connect_mutex(); }
void pac_free_all_mutex() {}

// After 55 the caller does not hold the mutex and must not unlock it.
int pac_mutex_lock(PMutex* mutex) {
    if (mutex == nullptr || pmutex_request(mutex) != 0) {
        pac_msg(1, 55);
        return 55;
    }
    pac_msg(62, 12, pac_get_thread_id());
    return 0;
}

int pac_mutex_unlock(PMutex* mutex) {
    if (mutex == nullptr || pmutex_release(mutex) != 0) {
        pac_msg(62, 15, pac_get_thread_id());
        return 55;
    }
    pac_msg(62, 14, pac_get_thread_id());
    return 0;
}

void pac_tcp_close(int& socket_fd) {
    if (socket_fd == -1) return;
    pac_msg(6, 1, socket_fd);
    ::close(socket_fd);
    socket_fd = -1;
}

bool pac_send_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        // send may take only part of the data: if it took 600 of 1000 bytes, the next round sends
        // the 400 left.
        data += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

// Addresses obtained through pac_get_sym_address must not be used after this.
PacLibrary::~PacLibrary() {
    if (handle_ != nullptr) ::dlclose(handle_);
}

std::unique_ptr<PacLibrary> pac_laod_lib(const std::string& path, int flags) {
    void* handle = ::dlopen(path.c_str(), flags != 0 ? flags : RTLD_NOW);
    if (handle == nullptr) {
        const char* why = ::dlerror();
        pac_msg(6, 40, why != nullptr ? why : path.c_str());
        return nullptr;
    }
    return std::make_unique<PacLibrary>(handle);
}

void pac_unload_lib(std::unique_ptr<PacLibrary> library) { library.reset(); }

// Clears any older error first, so that a failed lookup logs its own reason.
void* pac_get_sym_address(const PacLibrary& library, const char* name) {
    ::dlerror();
    void* address = ::dlsym(library.handle(), name);
    if (address == nullptr) {
        const char* why = ::dlerror();
        pac_msg(6, 40, why != nullptr ? why : name);
    }
    return address;
}

// Each slot equals the array index. With chain and a count of 3 the links run from 0 through 1 and
// 2 to 3, so node 0 can head a free list at once.
int pac_init_nodes(PacNode** array, int count, bool chain) {
    *array = new (std::nothrow) PacNode[static_cast<std::size_t>(count) + 1];
    if (*array == nullptr) {
        pac_msg(1, 56);
        return 56;
    }
    for (int i = 0; i <= count; ++i) {
        (*array)[i].slot = i;
        (*array)[i].next = chain && i < count ? &(*array)[i + 1] : nullptr;
    }
    return 0;
}

PacNode* pac_new_node(PacNode* free_list, void* data) {
    // A free node is preferred and the heap is the fallback; only a heap node is marked kLoneNode,
    // so that recycling deletes it.
    PacNode* node = free_list != nullptr ? pac_delete_next(free_list) : nullptr;
    if (node == nullptr) {
        node = new (std::nothrow) PacNode;
        if (node == nullptr) return nullptr;
        node->slot = kLoneNode;
    }
    node->data = data;
    node->next = nullptr;
    return node;
}

void pac_insert_next(PacNode* list, PacNode* node) {
    node->next = list->next;
    list->next = node;
}

PacNode* pac_delete_next(PacNode* node) {
    PacNode* next = node->next;
    if (next == nullptr) return nullptr;
    node->next = next->next;
    next->next = nullptr;
    return next;
}

void pac_recycle_next(PacNode* free_list, PacNode* node, void (*delete_data)(void*)) {
    PacNode* gone = pac_delete_next(node);
    if (gone == nullptr) return;
    if (delete_data != nullptr && gone->data != nullptr) delete_data(gone->data);
    gone->data = nullptr;
    // Array nodes cannot be deleted singly. Without a free list they are only unlinked and stay in
    // memory until pac_delete_nodes.
    if (gone->slot == kLoneNode || free_list == nullptr) {
        if (gone->slot == kLoneNode) delete gone;
        return;
    }
    pac_insert_next(free_list, gone);
}

// The two lists must differ: an array node put back on the list being emptied would keep the loop
// running forever.
void pac_recycle_list(PacNode* free_list, PacNode* node, void (*delete_data)(void*)) {
    while (node->next != nullptr) pac_recycle_next(free_list, node, delete_data);
}

// Frees the array in one piece; data still attached and lone nodes linked to it are not touched.
void pac_delete_nodes(PacNode* array) { delete[] array; }

}  // namespace acl
