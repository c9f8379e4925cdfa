/*
 * Reads a component's script and embedded files through one package reader, taking the lock for
 * each method's whole run. Code copies the text out and releases the reader's buffer itself.
 * FileData hands the reader's bytes straight to the caller, who gives them back through
 * FreeFileData.
 */
#include "admin/platform/workspace/script_comp_package.h"

#include "admin/platform/engine/text_bridge.h"
#include "runtime/core/deru_error.h"

#include <cstring>
#include <string>

sstring ScriptCompPackage::Code() {
    std::lock_guard lock(mutex_);
    VFS_FileInfo info;
    const unsigned char* code = package_.GetCode(info);
    if (code == nullptr) return sstring();
    // A negative size counts as 0, so the search below looks at nothing and the text is empty.
    std::size_t size = info.size > 0 ? static_cast<std::size_t>(info.size) : 0;
    const void* zero = std::memchr(code, 0, size);
    if (zero != nullptr) size = static_cast<std::size_t>(static_cast<const unsigned char*>(zero) - code);
    std::u16string text = FromUtf8(std::string(reinterpret_cast<const char*>(code), size));
    package_.FreeCode(code);
    return ToSstring(text);
}

std::vector<sstring> ScriptCompPackage::FileNames() {
    std::lock_guard lock(mutex_);
    std::unique_ptr<RadizNameList> names = package_.AllFileNames();
    return names ? *names : std::vector<sstring>{};
}

const unsigned char* ScriptCompPackage::FileData(const sstring& name, int& size) {
    size = 0;
    std::lock_guard lock(mutex_);
    VFS_FileInfo info;
    const unsigned char* data = nullptr;
    try {
        data = package_.FileContent(name, info);
    } catch (const deruError&) {
        return nullptr;
    }
    // The size is set only with data, so a null result keeps 0.
    if (data != nullptr) size = info.size;
    return data;
}

void ScriptCompPackage::FreeFileData(const unsigned char* data) {
    std::lock_guard lock(mutex_);
    package_.FreeFileContent(data);
}
