// The atom table: 437 chains by ELF hash. Readers walk the chains without a
// lock: an atom is filled in completely before a release store makes it the
// head of its chain, and atoms are never removed. Creation is serialised by
// hash_mtx; the memory is taken before the mutex.

#include "library/atoms/atom.h"

#include <cstring>

#include "library/core/errors.h"
#include "library/core/ht_alloc.h"
#include "library/core/source_ids.h"
#include "library/text/strings.h"
#include "runtime/threads/pmutex.h"

extern "C" {
// Keeps one shared atom per name in a chain, so that equal names can be compared by pointer.
// HTAtom_for works out the chain itself, while HTAtom_lookup and HTAtom_hardlookup take it from
// the caller. Creation runs through find_or_insert, which searches without the lock first and
// again under it. HTAtom_Init has to come before HTLoadGlobalAtoms, which fills the global atom
// pointers.
HTAtom *hash_table[HT_ATOM_CHAINS];
// Null until HTLoadGlobalAtoms has run.
HTAtom *WWW_SOURCE, *WWW_PRESENT, *WWW_MIME, *WWW_PRINT, *WWW_UNKNOWN, *WWW_PLAINTEXT, *WWW_POSTSCRIPT,
    *WWW_RICHTEXT, *WWW_AUDIO, *WWW_HTML, *WWW_BINARY, *WWW_BOOK, *WWW_ENC_7BIT, *WWW_ENC_8BIT, *WWW_ENC_EBCDIC,
    *WWW_ENC_BINARY, *WWW_ENC_COMPRESS, *WWW_SSI, *WWW_PDF, *HTMIMEWrapper_name, *HTHACKWrapper_name,
    *HTWSRCConvert_name, *Atom_ftp, *Atom_http, *Atom_gopher, *Atom_https;
}

namespace {

const char kSourceId[] = HT_SOURCE_ID("HTATOM  ");
pmutex_t hash_mtx = nullptr;
// Lets whichever thread comes first make the mutex, whether through HTAtom_createMutex or through
// the first insertion.
pthread_once_t mutex_once = PTHREAD_ONCE_INIT;

void make_mutex() { hash_mtx = pmutex_create(); }

// The acquire load pairs with the release store in find_or_insert: a thread that sees a new head
// also sees its name, length and next pointer.
HTAtom *head(int chain) { return __atomic_load_n(&hash_table[chain], __ATOMIC_ACQUIRE); }

HTAtom *walk(HTAtom *atom, const char *name) {
    for (; atom != nullptr; atom = atom->next)
        if (std::strcmp(atom->name, name) == 0) return atom;
    return nullptr;
}

bool valid_chain(int chain) { return chain >= 0 && chain < HT_ATOM_CHAINS; }

// Finds or makes the atom in the chain; the new atom is made before the mutex.
HTAtom *find_or_insert(const char *name, int chain) {
    // The usual case: a known name is found without memory or mutex being taken.
    if (HTAtom *found = walk(head(chain), name)) return found;
    const size_t length = std::strlen(name);
    auto *atom = static_cast<HTAtom *>(HTAlloc_malloc(sizeof(HTAtom)));
    char *copy = static_cast<char *>(HTAlloc_malloc(length + 1));
    if (atom == nullptr || copy == nullptr) {
        HTAlloc_free(atom);
        HTAlloc_free(copy);
        out_of_memory(kSourceId, "HTAtom_for", __LINE__, sizeof(HTAtom) + length + 1);
    }
    // Copies the closing zero as well, so the atom does not depend on the caller's string.
    std::memcpy(copy, name, length + 1);
    atom->name = copy;
    atom->length = length;
    pthread_once(&mutex_once, make_mutex);
    pmutex_request(hash_mtx);
    // Another thread may have added the same name since the first search. Without this second look
    // under the mutex the chain could hold two atoms for one name, and comparing pointers would
    // fail.
    HTAtom *found = walk(head(chain), name);
    if (found == nullptr) {
        // The link must be set before the store below publishes the atom, or a reader could lose
        // the rest of the chain. The plain read is enough because the mutex keeps other insertions
        // out.
        atom->next = hash_table[chain];
        __atomic_store_n(&hash_table[chain], atom, __ATOMIC_RELEASE);
    }
    pmutex_release(hash_mtx);
    if (found == nullptr) return atom;
    // The other thread was faster, so the unused atom is given back; it was never visible to
    // readers.
    HTAlloc_free(copy);
    HTAlloc_free(atom);
    return found;
}

}  // namespace

extern "C" {

// May be called repeatedly, since the mutex is made only once. Returns 1 when it exists and 0 when
// it could not be made.
int HTAtom_createMutex(void) {
    pthread_once(&mutex_once, make_mutex);
    return hash_mtx != nullptr;
}

// Resets the heads without the mutex and frees no atoms. Names looked up afterwards get new atoms,
// so pointers from before no longer match them.
void HTAtom_Init(void) {
    for (HTAtom *&chain : hash_table) __atomic_store_n(&chain, static_cast<HTAtom *>(nullptr), __ATOMIC_RELEASE);
}

HTAtom *HTAtom_for(const char *name) {
    if (name == nullptr) return nullptr;
    return find_or_insert(name, ElfHash(HT_ATOM_CHAINS, name));
}

// Only searches and never creates. The chain must be the one the atom was filed under, otherwise
// an existing name is not found.
HTAtom *HTAtom_lookup(const char *name, int chain) {
    if (name == nullptr || !valid_chain(chain)) return nullptr;
    return walk(head(chain), name);
}

// Creates the name in the given chain when it is missing. If that is not the chain ElfHash gives,
// HTAtom_for will not find this atom and makes its own.
HTAtom *HTAtom_hardlookup(const char *name, int chain) {
    if (name == nullptr || !valid_chain(chain)) return nullptr;
    return find_or_insert(name, chain);
}

// A null atom gives the text "NULL", so the result can be printed without a test.
const char *HTAtom_getName(const HTAtom *atom) { return atom != nullptr ? atom->name : "NULL"; }

void HTLoadGlobalAtoms(void) {
    WWW_SOURCE = HTAtom_for("*/*");
    WWW_PRESENT = HTAtom_for("www/present");
    WWW_MIME = HTAtom_for("www/mime");
    WWW_PRINT = HTAtom_for("www/print");
    WWW_UNKNOWN = HTAtom_for("www/unknown");
    WWW_PLAINTEXT = HTAtom_for("text/plain");
    WWW_POSTSCRIPT = HTAtom_for("application/postscript");
    WWW_RICHTEXT = HTAtom_for("application/rtf");
    WWW_AUDIO = HTAtom_for("audio/basic");
    WWW_HTML = HTAtom_for("text/html");
    WWW_BINARY = HTAtom_for("application/octet-stream");
    WWW_BOOK = HTAtom_for("application/book");
    WWW_ENC_7BIT = HTAtom_for("7bit");
    WWW_ENC_8BIT = HTAtom_for("8bit");
    WWW_ENC_EBCDIC = HTAtom_for("ebcdic");
    WWW_ENC_BINARY = HTAtom_for("binary");
    WWW_ENC_COMPRESS = HTAtom_for("compress");
    WWW_SSI = HTAtom_for("text/x-ssi-html");
    WWW_PDF = HTAtom_for("application/pdf");
    HTMIMEWrapper_name = HTAtom_for("HTMIMEWrapper");
    HTHACKWrapper_name = HTAtom_for("HTHACKWrapper");
    HTWSRCConvert_name = HTAtom_for("HTWSRCConvert");
    Atom_ftp = HTAtom_for("ftp");
    Atom_http = HTAtom_for("http");
    Atom_gopher = HTAtom_for("gopher");
    Atom_https = HTAtom_for("https");
}

}  // extern "C"
