#pragma once
// The small shared helpers of the access-control programs: paths and files, argument
// splitting, sleeps, the process-wide mutexes, sockets, shared objects and node lists.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "acl/platform_sync.h"

namespace acl {

// Replaces what follows the last separator; nullopt when there is no separator.
std::optional<std::string> pac_change_extension(std::string_view text, char separator, std::string_view extension);
// The part after the last separator, or nullopt.
std::optional<std::string> pac_strip_to_basename(std::string_view text, char separator);
// Upper case, "\" becomes "/".
std::string pac_normalize_path(std::string_view text);
// Case-blind search for a path part that starts at a separator (or the start) and is
// followed by a separator, white space or the end.
bool pac_path_is_found(char separator, std::string_view path, std::string_view part);
// Splits at blanks, tabs and line ends into at most maximum arguments.
std::vector<std::string> pac_convert_to_arg(std::string_view text, std::size_t maximum);
// Opens for reading to see whether the file is there; logs message 3 first when asked.
bool pac_file_exists(const std::string& path, bool say);

void pac_thread_delay(int seconds);
// Sleeps that long, or given 0, as long as PAC_DEBUG_SLEEP says (no sleep when unset).
void pac_debug_sleep(int seconds);

// ConnectMutex, created once per process.
PMutex* pac_connect_mutex();
void pac_init_all_mutex();
void pac_free_all_mutex();
// 0, or 55 when the call fails.
int pac_mutex_lock(PMutex* mutex);
int pac_mutex_unlock(PMutex* mutex);

// Closes the socket unless it is -1, then sets it to -1 (trace message 1).
void pac_tcp_close(int& socket_fd);
// Sends all of the bytes (no SIGPIPE, EINTR retried); false once a send fails.
bool pac_send_all(int fd, const char* data, std::size_t size);

// An opened shared object; closed when the owner goes.
class PacLibrary {
public:
    explicit PacLibrary(void* handle) : handle_(handle) {}
    ~PacLibrary();
    PacLibrary(const PacLibrary&) = delete;
    PacLibrary& operator=(const PacLibrary&) = delete;
    void* handle() const { return handle_; }

private:
    void* handle_;
};
// flags 0 means RTLD_NOW.
std::unique_ptr<PacLibrary> pac_laod_lib(const std::string& path, int flags);
void pac_unload_lib(std::unique_ptr<PacLibrary> library);
void* pac_get_sym_address(const PacLibrary& library, const char* name);

// Generic node lists: node arrays of count + 1 nodes (node 0 heads the array), free
// lists, lone nodes (slot -2).
struct PacNode {
    void* data = nullptr;
    int slot = 0;
    PacNode* next = nullptr;
};
inline constexpr int kLoneNode = -2;
// 0 or 56.
int pac_init_nodes(PacNode** array, int count, bool chain);
PacNode* pac_new_node(PacNode* free_list, void* data);
void pac_insert_next(PacNode* list, PacNode* node);
PacNode* pac_delete_next(PacNode* node);
void pac_recycle_next(PacNode* free_list, PacNode* node, void (*delete_data)(void*));
void pac_recycle_list(PacNode* free_list, PacNode* node, void (*delete_data)(void*));
void pac_delete_nodes(PacNode* array);

}  // namespace acl
