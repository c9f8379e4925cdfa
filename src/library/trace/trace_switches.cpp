// Switching trace modules on and off, alone, in groups or by name, and the
// tests every trace line goes through. The switch words are read by every
// thread while another may change them, so they are accessed atomically
// (relaxed: a change takes effect at the next test).

#include <resolv.h>
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "library/trace/trace.h"

extern "C" {
// Keeps one int per trace module plus a threshold level in an array of words, and answers whether
// a trace line may be printed. Readers and writers reach the words through the tc pointer, so
// HTTrace_getPtrToTraceFlags can swap in a caller's array. A line passes when its module's word is
// nonzero and the level word is at least the line's level. Switching by name or for all modules
// ends in HTTrace_set, which also hands the module's bits to the registered callbacks and switches
// the resolver's debug option.
int tc_struct[HT_TRACE_FLAG_WORDS];
int *tc = tc_struct;
}

namespace {

HTTraceHtcBitsFunction set_htc_bits = nullptr;
HTTraceHtcBitsFunction clear_htc_bits = nullptr;

// The acquire load pairs with the release stores in HTTrace_getPtrToTraceFlags, so a thread that
// sees a new array also sees what was written to it before the switch.
int *flags() { return __atomic_load_n(&tc, __ATOMIC_ACQUIRE); }
int load_word(int word) { return __atomic_load_n(&flags()[word], __ATOMIC_RELAXED); }
void store_word(int word, int value) { __atomic_store_n(&flags()[word], value, __ATOMIC_RELAXED); }

bool is_module(int module) { return module >= 0 && module < HT_TRACE_MODULE_COUNT; }

struct Group {
    int id;
    const char *members[7];
};
const Group kGroups[] = {
    {HT_TRACE_proxygroup, {"proxy", "proxycache", "ftp", "proxychain", "proxyinit", "rchunk", nullptr}},
    {HT_TRACE_tarrock, {"tarrockbase", "tarrockpics", nullptr}},
    {HT_TRACE_rcagroup, {"rcacfg", "rcahash", "rcacomm", "rcaserv", "rcaclnt", "rcalatency", nullptr}},
    {HT_TRACE_gcgroup, {"htcgc", "htcgceval", "gcother", nullptr}},
};

int module_by_name(const char *name) {
    for (const HTTraceModule &module : KnownModules)
        if (strcasecmp(module.name, name) == 0) return module.id;
    return -1;
}

void set_resolver_debug(bool on) {
    if ((_res.options & RES_INIT) == 0) res_init();
    if (on)
        _res.options |= RES_DEBUG;
    else
        _res.options &= ~static_cast<unsigned long>(RES_DEBUG);
}

}  // namespace

extern "C" {

int HTTrace_level(int module, int level) {
    if (!is_module(module)) return 0;
    // With the level word at 2, a module that is on passes lines of level 1 and 2 but not 3.
    return load_word(module) != 0 && load_word(HT_TRACE_LEVEL_WORD) >= level;
}

int HTTrace_module(int module) {
    if (!is_module(module)) return 0;
    // The table is indexed by module id here, so its rows must stand in id order.
    return HTTrace_level(module, KnownModules[module].level);
}

void HTTrace_set(int module, int on) {
    if (!is_module(module)) return;
    // Members go through the full HTTrace_set, so their bits and side effects follow the group. A
    // member name that is not in the table gives -1, which the inner call ignores.
    for (const Group &group : kGroups) {
        if (group.id != module) continue;
        for (const char *const *member = group.members; *member != nullptr; ++member)
            HTTrace_set(module_by_name(*member), on);
    }
    store_word(module, on);
    const HTTraceModule &row = KnownModules[module];
    if (row.htc_bits != 0) {
        // The level is read at this moment only. SetWWW_TraceFlag does not send the bits again, so
        // the level has to be set before the modules for the callbacks to match it.
        const bool active = on == 1 && load_word(HT_TRACE_LEVEL_WORD) >= row.level;
        HTTraceHtcBitsFunction callback = active ? set_htc_bits : clear_htc_bits;
        if (callback != nullptr) callback(row.htc_bits);
    }
    if (module == HT_TRACE_res) set_resolver_debug(on == 1);
}

void HTTrace_setAll(int on) {
    for (int module = 0; module < HT_TRACE_MODULE_COUNT; ++module) HTTrace_set(module, on);
}

void HTTrace_reset(void) { HTTrace_setAll(0); }

void HTTrace_setByName(const char *name, int on) {
    if (name == nullptr) return;
    if (strcasecmp(name, "all") == 0) {
        HTTrace_setAll(1);
        return;
    }
    if (strcasecmp(name, "group") == 0) name = "user";
    int module = module_by_name(name);
    const size_t length = std::strlen(name);
    // A plural is tried without its last letter, so "proxys" finds "proxy". Names whose singular
    // needs more than 63 characters skip this step.
    if (module < 0 && length > 1 && name[length - 1] == 's') {
        char singular[64];
        if (length - 1 < sizeof singular) {
            std::memcpy(singular, name, length - 1);
            singular[length - 1] = '\0';
            module = module_by_name(singular);
        }
    }
    if (module < 0) {
        // atoi gives 0 for text that is no number, so "0" also counts as an unknown name and
        // module 0 can be reached here only by its name.
        module = std::atoi(name);
        if (module == 0) {
            std::fprintf(stderr, "I........... have never heard of trace module \"%s\".\n", name);
            return;
        }
        if (module < 1 || module > 91) return;
    }
    HTTrace_set(module, on);
    if (module == HT_TRACE_proxy) HTTrace_set(HT_TRACE_proxycache, on);
}

int HTTrace_getModuleName(int module, char *buffer, int *id) {
    // A negative id is looked up by its magnitude. Widening comes before the negation because the
    // negated lowest int does not fit in an int.
    const long magnitude = module < 0 ? -static_cast<long>(module) : module;
    if (magnitude >= HT_TRACE_MODULE_COUNT) {
        if (buffer != nullptr) buffer[0] = '\0';
        if (id != nullptr) *id = -1;
        return -1;
    }
    const int index = static_cast<int>(magnitude);
    if (buffer != nullptr) std::strcpy(buffer, KnownModules[index].name);
    if (id != nullptr) *id = index;
    return index;
}

int *HTTrace_getPtrToTraceFlags(int *array) {
    if (array == nullptr) {
        __atomic_store_n(&tc, static_cast<int *>(tc_struct), __ATOMIC_RELEASE);
        return tc_struct;
    }
    // The new array must be current before the loop, since store_word writes through tc. It has to
    // reach up to HT_TRACE_LEVEL_WORD and stay valid while tc points to it. Going back to
    // tc_struct above clears nothing.
    __atomic_store_n(&tc, array, __ATOMIC_RELEASE);
    for (int module = 0; module < HT_TRACE_MODULE_COUNT; ++module) {
        store_word(module, 0);
        if (clear_htc_bits != nullptr) clear_htc_bits(KnownModules[module].htc_bits);
    }
    store_word(HT_TRACE_LEVEL_WORD, 0);
    return array;
}

void HTTraceSet_ClearHtcBits(HTTraceHtcBitsFunction function) { clear_htc_bits = function; }
void HTTraceSet_SetHtcBits(HTTraceHtcBitsFunction function) { set_htc_bits = function; }

int GetWWW_TraceFlag(void) { return load_word(HT_TRACE_LEVEL_WORD); }
void SetWWW_TraceFlag(int level) { store_word(HT_TRACE_LEVEL_WORD, level); }

}  // extern "C"
