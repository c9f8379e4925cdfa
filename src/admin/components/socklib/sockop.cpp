// The record pool, the package's settings, the local host cache and address texts.
#include <arpa/inet.h>
#include <netdb.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "admin/components/socklib/sock_package.h"
#include "runtime/threads/pmutex.h"

namespace {

// Hands out SOCK records from blocks that are allocated whole, and keeps the proxy list beside
// them under one mutex. A popped record goes back through a push, which releases what it holds,
// blanks it and puts it at the head of the free list. The host name, domain and address sit in a
// separate process-wide cache that is filled by the first query needing it and can be overridden.
// The address text functions at the end keep no state.
constexpr int kHostNameBuffer = 512;
constexpr int kLookupBuffer = 4096;

// The blocks list owns the memory; the free list only points into those blocks. Access to the
// three lists goes through PoolLock.
struct SockRecordPool {
    pmutex_t mutex = nullptr;
    QUICKLIST* free = nullptr;
    QUICKLIST* blocks = nullptr;
    QUICKLIST* proxies = nullptr;  // IPv4 addresses (network order) as object values
};

SockRecordPool pool;
std::once_flag pool_once;
SockPackageState package;

// The address itself is stored as the pointer value, so a list entry needs no allocation and must
// never be dereferenced.
void* AsObject(in_addr_t address) { return reinterpret_cast<void*>(static_cast<std::uintptr_t>(address)); }
in_addr_t AsAddress(void* object) { return static_cast<in_addr_t>(reinterpret_cast<std::uintptr_t>(object)); }

class PoolLock {
public:
    PoolLock() {
        // Creates the mutex if this is the first use, so a caller may start with any locked
        // function.
        SockPool_Initialize();
        (void)pmutex_request(pool.mutex);
    }
    ~PoolLock() { (void)pmutex_release(pool.mutex); }
    PoolLock(const PoolLock&) = delete;
    PoolLock& operator=(const PoolLock&) = delete;
};

// Runs with the pool lock held. The block is registered before its records enter the free list, so
// a failed registration can still free it whole.
bool AddBlock() {
    auto* block = static_cast<SOCK*>(std::calloc(SOCK_POOL_BLOCK, sizeof(SOCK)));
    if (block == nullptr) return false;
    if (QuickList_InsertHead(pool.blocks, block) == nullptr) {
        std::free(block);
        return false;
    }
    // In block order at the head: the block's last record is handed out first.
    for (int index = 0; index < SOCK_POOL_BLOCK; ++index) {
        // calloc leaves 0 here, which is a valid descriptor number; -1 is what marks a record as
        // closed.
        block[index].fd = -1;
        (void)QuickList_InsertHead(pool.free, &block[index]);
    }
    return true;
}

// Runs with the pool lock held. The list is made on first need, and the result is null when that
// fails.
QUICKLIST* ProxyList() {
    if (pool.proxies == nullptr) pool.proxies = QuickList_Create();
    return pool.proxies;
}

void CopyName(char* out, const char* text) {
    const std::size_t length = std::strlen(text);
    if (length > SOCK_NAME_MAX) return;  // refused: the cache keeps what it had
    std::memcpy(out, text, length + 1);
}

// Takes what follows the first dot: "web.example.org" gives "example.org". A name without a dot
// empties the domain.
void SetDomainFrom(const char* host) {
    const char* dot = std::strchr(host, '.');
    CopyName(package.domainName, dot != nullptr ? dot + 1 : "");
}

// Returns the position of the first character that is not a digit. With no digits the value is 0
// and the position is unchanged.
const char* ReadNumber(const char* text, unsigned* value) {
    *value = 0;
    while (*text >= '0' && *text <= '9') *value = *value * 10 + static_cast<unsigned>(*text++ - '0');
    return text;
}

}  // namespace

SockPackageState& SockPackage_State() { return package; }

bool SockPackage_HasProxies() {
    PoolLock lock;
    return pool.proxies != nullptr && QuickList_IsEmpty(pool.proxies) == 0;
}

// Returns a snapshot, so the caller can work through the addresses without holding the pool lock.
std::vector<in_addr_t> SockPackage_CopyProxies() {
    PoolLock lock;
    std::vector<in_addr_t> copy;
    if (pool.proxies == nullptr) return copy;
    for (QUICKLISTITEM* item = QuickList_PeekHeadItem(pool.proxies); item != nullptr; item = item->next)
        copy.push_back(AsAddress(item->object));
    return copy;
}

void SockPackage_MoveProxyToHead(in_addr_t address) {
    PoolLock lock;
    // The caller usually works from an earlier copy, so presence is tested again here. Test,
    // removal and insertion share one lock, and no other thread sees the address missing.
    if (pool.proxies == nullptr || QuickList_GetItem(pool.proxies, AsObject(address)) == nullptr) return;
    QuickList_RemoveObject(pool.proxies, AsObject(address));
    (void)QuickList_InsertHead(pool.proxies, AsObject(address));
}

extern "C" {

void SockPool_Initialize(void) {
    std::call_once(pool_once, [] {
        pool.mutex = pmutex_create();
        pool.free = QuickList_Create();
        pool.blocks = QuickList_Create();
    });
}

SOCK* SockPool_Pop(void) {
    PoolLock lock;
    // True after SockPool_Destroy: the once flag stays set, so these two lists are not made again
    // and the result is null.
    if (pool.free == nullptr || pool.blocks == nullptr) return nullptr;
    // Grows only when nothing is free; the 101st record held at the same time makes the second
    // block.
    if (QuickList_IsEmpty(pool.free) != 0 && !AddBlock()) return nullptr;
    return static_cast<SOCK*>(QuickList_PopHeadObject(pool.free));
}

void SockPool_Push(SOCK* record) {
    if (record == nullptr) return;
    // Runs before the lock is taken, so releasing the record does not hold up other users of the
    // pool.
    SockRecord_Release(record);
    *record = SOCK{};
    // The blank SOCK has descriptor 0, so the closed mark must be set again.
    record->fd = -1;
    PoolLock lock;
    (void)QuickList_InsertHead(pool.free, record);
}

// Records live inside the blocks, so every SOCK still held by a caller dangles after this. Call it
// only when none is in use.
void SockPool_Destroy(void) {
    PoolLock lock;
    if (pool.blocks != nullptr) {
        while (void* block = QuickList_PopHeadObject(pool.blocks)) std::free(block);
        QuickList_Destroy(pool.blocks);
        pool.blocks = nullptr;
    }
    if (pool.free != nullptr) QuickList_Destroy(pool.free);
    pool.free = nullptr;
    if (pool.proxies != nullptr) QuickList_Destroy(pool.proxies);
    pool.proxies = nullptr;
    // The mutex stays: it must outlive every caller that might still take it.
}

int SockPool_BlockCount(void) {
    PoolLock lock;
    return pool.blocks != nullptr ? QuickList_Count(pool.blocks) : 0;
}

void sockPackageSetUdpBuffer(int sendSize, int receiveSize) {
    package.udpSendBuffer = sendSize;
    package.udpReceiveBuffer = receiveSize;
}

// Null clears the name; one longer than 511 characters leaves the earlier name in place.
void sockPackageSetSocksProxyUserName(const char* name) { CopyName(package.socksUser, name != nullptr ? name : ""); }

int sockPackageSocksProxyInit(void) {
    PoolLock lock;
    return ProxyList() != nullptr ? 1 : 0;
}

void sockPackageAddSocksProxy(const sockaddr_in* proxy) {
    PoolLock lock;
    if (QUICKLIST* list = ProxyList()) {
        // Removing first keeps an address from being listed twice and moves it to the end: adding
        // A to A, B gives B, A. Only the address is kept, not the port.
        QuickList_RemoveObject(list, AsObject(proxy->sin_addr.s_addr));
        (void)QuickList_InsertTail(list, AsObject(proxy->sin_addr.s_addr));
    }
}

void sockPackageRemoveSocksProxy(const sockaddr_in* proxy) {
    PoolLock lock;
    if (QUICKLIST* list = ProxyList()) QuickList_RemoveObject(list, AsObject(proxy->sin_addr.s_addr));
}

// Drops the list itself; the next ProxyList call makes a new one.
void sockPackageRemoveAllSocksProxies(void) {
    PoolLock lock;
    if (pool.proxies != nullptr) QuickList_Destroy(pool.proxies);
    pool.proxies = nullptr;
}

int sockPackageGetSocksProxies(in_addr_t* out, int capacity) {
    const std::vector<in_addr_t> copy = SockPackage_CopyProxies();
    int count = 0;
    for (in_addr_t address : copy) {
        if (count >= capacity) break;
        out[count++] = address;
    }
    return count;
}

int sockPackageGetLocalAddress(in_addr_t* out) {
    // Either value missing triggers a lookup. A failed lookup is not remembered, so the next call
    // tries again.
    if (package.hostName[0] == '\0' || package.localAddress == INADDR_NONE) {
        SockPool_Initialize();
        char name[kHostNameBuffer] = {};
        // One byte less than the buffer is offered, so the zeroed last byte ends the name even if
        // it is cut off.
        if (gethostname(name, sizeof(name) - 1) == 0) {
            hostent entry{};
            char buffer[kLookupBuffer];
            int error = 0;
            hostent* found = gethostbyname_reentrant(name, &entry, buffer, sizeof(buffer), &error);
            if (found != nullptr && found->h_addr_list != nullptr && found->h_addr_list[0] != nullptr &&
                found->h_length == 4 && std::strlen(found->h_name) <= SOCK_NAME_MAX) {
                // The length tests come before this point, so address, host name and domain are
                // replaced together or not at all.
                std::memcpy(&package.localAddress, found->h_addr_list[0], 4);
                CopyName(package.hostName, found->h_name);
                SetDomainFrom(package.hostName);
            }
        }
    }
    if (package.hostName[0] == '\0' || package.localAddress == INADDR_NONE) return 0;
    if (out != nullptr) *out = package.localAddress;
    return 1;
}

// The output buffer needs SOCK_NAME_MAX + 1 bytes, as it does for the domain name.
int sockPackageGetLocalHostName(char* out) {
    if (package.hostName[0] == '\0') (void)sockPackageGetLocalAddress(nullptr);
    if (package.hostName[0] == '\0') return 0;
    std::strcpy(out, package.hostName);
    return 1;
}

int sockPackageGetLocalDomainName(char* out) {
    if (package.hostName[0] == '\0') (void)sockPackageGetLocalAddress(nullptr);
    // Tests the host name, not the domain: an empty domain is a valid answer and returns 1.
    if (package.hostName[0] == '\0') return 0;
    std::strcpy(out, package.domainName);
    return 1;
}

int sockPackageOverrideLocalName(const char* name) {
    // Null empties only the host name, which makes the next query look it up again.
    if (name == nullptr) {
        package.hostName[0] = '\0';
        return 1;
    }
    if (std::strlen(name) > SOCK_NAME_MAX) return 0;
    if (std::strchr(name, '.') != nullptr) {
        CopyName(package.hostName, name);
        SetDomainFrom(name);
        return 1;
    }
    // A name without a dot needs the cached domain, so the cache must be filled first. With the
    // domain "example.org", "web" becomes "web.example.org".
    if (sockPackageGetLocalAddress(nullptr) == 0) return 0;
    // Room for 511 + 1 + 511 characters and the terminator, so nothing is cut off and the length
    // test below sees the full name.
    char full[2 * SOCK_NAME_MAX + 2];
    if (package.domainName[0] == '\0')
        std::snprintf(full, sizeof(full), "%s", name);
    else
        std::snprintf(full, sizeof(full), "%s.%s", name, package.domainName);
    if (std::strlen(full) > SOCK_NAME_MAX) return 0;
    CopyName(package.hostName, full);
    return 1;
}

// The result is entry itself, whose pointers lead into buffer, so both must outlive its use. It is
// null on an error and also when the call succeeds without finding the name.
hostent* gethostbyname_reentrant(const char* name, hostent* entry, char* buffer, int bufferLength, int* error) {
    hostent* result = nullptr;
    int local_error = 0;
    if (gethostbyname_r(name, entry, buffer, static_cast<std::size_t>(bufferLength), &result,
                        error != nullptr ? error : &local_error) != 0)
        return nullptr;
    return result;
}

void formataddress(char* out, const unsigned char address[4], unsigned short port) {
    if (port == 0)
        std::sprintf(out, "%u.%u.%u.%u", address[0], address[1], address[2], address[3]);
    else
        std::sprintf(out, "%u.%u.%u.%u:%u", address[0], address[1], address[2], address[3], ntohs(port));
}

void addrtostring(char* out, const unsigned char address[4]) { formataddress(out, address, 0); }

void longaddrtostring(char* out, const sockaddr_in* address) {
    formataddress(out, reinterpret_cast<const unsigned char*>(&address->sin_addr.s_addr), address->sin_port);
}

int parseaddress(unsigned char out[4], unsigned short* port, const char* text) {
    // Collected locally so that out stays untouched when a dot is missing: "10.1" fails after its
    // second number.
    unsigned char bytes[4];
    for (int index = 0; index < 4; ++index) {
        unsigned value = 0;
        text = ReadNumber(text, &value);
        bytes[index] = static_cast<unsigned char>(value & 0xff);
        if (index < 3) {
            if (*text != '.') return 0;
            ++text;
        }
    }
    if (port != nullptr && *text == ':') {
        unsigned value = 0;
        (void)ReadNumber(text + 1, &value);
        *port = htons(static_cast<unsigned short>(value & 0xffff));
    }
    std::memcpy(out, bytes, 4);
    return 1;
}

int stringtoaddr(unsigned char out[4], const char* text) { return parseaddress(out, nullptr, text); }

// Without ":port" in the text the port field keeps its old value. sin_family is left to the
// caller.
int stringtolongaddr(sockaddr_in* address, const char* text) {
    return parseaddress(reinterpret_cast<unsigned char*>(&address->sin_addr.s_addr), &address->sin_port, text);
}

}  // extern "C"
