/*
 * Runs one PAM transaction per login. Auth_Authenticate hands PAM a conversation that points at
 * the password, and PAM calls conv_func back whenever a module wants input.
 */
#include "admin/daemon/sessions/pam_auth.h"

#include <security/pam_appl.h>

#include <cstdlib>
#include <cstring>

#include "admin/daemon/sessions/secret_text.h"

namespace {

std::string pam_service_name;

struct Conversation {
    // Borrowed from the SecretEightBit in Auth_Authenticate, which must outlive the PAM handle.
    const char* password;
};

void FreeResponses(pam_response* responses, int count) {
    for (int index = 0; index < count; ++index)
        if (responses[index].resp != nullptr) {
            // Responses may hold the password, so they are wiped before the memory goes back to
            // the heap.
            explicit_bzero(responses[index].resp, std::strlen(responses[index].resp));
            std::free(responses[index].resp);
        }
    std::free(responses);
}

int conv_func(int count, const pam_message** messages, pam_response** responses, void* data) {
    if (count <= 0 || count > PAM_MAX_NUM_MSG || messages == nullptr || responses == nullptr || data == nullptr)
        return PAM_CONV_ERR;
    const auto* conversation = static_cast<const Conversation*>(data);
    // Zeroed, so that FreeResponses can skip the entries not yet filled when a later copy fails.
    // PAM releases the list and its strings with free(), hence calloc and strdup.
    auto* list = static_cast<pam_response*>(std::calloc(static_cast<std::size_t>(count), sizeof(pam_response)));
    if (list == nullptr) return PAM_BUF_ERR;
    for (int index = 0; index < count; ++index) {
        const int style = messages[index]->msg_style;
        const bool prompt = style == PAM_PROMPT_ECHO_OFF || style == PAM_PROMPT_ECHO_ON;
        // Messages that ask for nothing get an empty answer.
        list[index].resp = ::strdup(prompt ? conversation->password : "");
        list[index].resp_retcode = 0;
        if (list[index].resp == nullptr) {
            FreeResponses(list, count);
            return PAM_BUF_ERR;
        }
    }
    *responses = list;
    return PAM_SUCCESS;
}

}  // namespace

void Auth_SetPamModuleName(const sstring& service) { pam_service_name = sstring(service).c_str(); }

bool Auth_Authenticate(const sstring& user, const sstring& password, const std::string& remote_host) {
    const std::string user_name = sstring(user).c_str();
    const SecretEightBit secret(password);
    Conversation conversation{secret.c_str()};
    const pam_conv pam_conversation{conv_func, &conversation};
    pam_handle_t* handle = nullptr;
    if (pam_start(pam_service_name.c_str(), user_name.c_str(), &pam_conversation, &handle) != PAM_SUCCESS)
        return false;
    // An empty host is left unset; failing to set a given one refuses the login.
    int status = remote_host.empty() ? PAM_SUCCESS : pam_set_item(handle, PAM_RHOST, remote_host.c_str());
    if (status == PAM_SUCCESS) status = pam_authenticate(handle, 0);
    if (status == PAM_SUCCESS) status = pam_acct_mgmt(handle, 0);
    // Reached after every successful pam_start, with the last status, which PAM passes to the
    // modules' cleanup.
    pam_end(handle, status);
    return status == PAM_SUCCESS;
}
