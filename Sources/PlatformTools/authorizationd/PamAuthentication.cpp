#include "PamAuthentication.hpp"

#include "Platform/Authorization.hpp"

#include <cstdlib>
#include <cstring>
#include <security/pam_appl.h>

namespace fenmarl::authorization {
namespace {

// A copy PAM frees itself (and wipes, for a password it takes as the authentication token).
char* pamCopy(const std::string& text) {
    char* copy = static_cast<char*>(std::calloc(text.size() + 1, 1));
    if (copy != nullptr) {
        std::memcpy(copy, text.data(), text.size());
    }
    return copy;
}

void dropResponses(pam_response* responses, int count) {
    for (int i = 0; i < count; ++i) {
        if (responses[i].resp != nullptr) {
            wipeBytes(responses[i].resp, std::strlen(responses[i].resp));
            std::free(responses[i].resp);
        }
    }
    std::free(responses);
}

// Answers the modules' questions: the password for every hidden prompt. A prompt that wants text
// shown back (a user name, a one-time code) has no answer here, which ends the check.
int converse(int count, const pam_message** messages, pam_response** answer, void* data) {
    if (count <= 0 || count > PAM_MAX_NUM_MSG) {
        return PAM_CONV_ERR;
    }
    const auto& password = *static_cast<const std::string*>(data);
    auto* responses = static_cast<pam_response*>(std::calloc(static_cast<std::size_t>(count), sizeof(pam_response)));
    if (responses == nullptr) {
        return PAM_BUF_ERR;
    }
    for (int i = 0; i < count; ++i) {
        switch (messages[i]->msg_style) {
        case PAM_PROMPT_ECHO_OFF:
            responses[i].resp = pamCopy(password);
            if (responses[i].resp == nullptr) {
                dropResponses(responses, count);
                return PAM_BUF_ERR;
            }
            break;
        case PAM_ERROR_MSG:
        case PAM_TEXT_INFO:
            break;
        default:
            dropResponses(responses, count);
            return PAM_CONV_ERR;
        }
    }
    *answer = responses;
    return PAM_SUCCESS;
}

// Replaces PAM's sleep after a failed authentication, which would follow only its own failures.
void noFailureWait(int, unsigned int, void*) {}

} // namespace

bool pamAccepts(const char* service, const std::string& account, const std::string& password) {
    if (account.empty() || password.empty() || account.find('\0') != std::string::npos ||
        password.find('\0') != std::string::npos) {
        return false;
    }
    const pam_conv conversation{converse, const_cast<std::string*>(&password)};
    pam_handle_t* handle = nullptr;
    int result = ::pam_start(service, account.c_str(), &conversation, &handle);
    if (result != PAM_SUCCESS) {
        return false;
    }
    void (*const noWait)(int, unsigned int, void*) = noFailureWait;
    result = ::pam_set_item(handle, PAM_FAIL_DELAY, reinterpret_cast<const void*>(noWait));
    if (result != PAM_SUCCESS) {
        ::pam_end(handle, result);
        return false;
    }
    result = ::pam_authenticate(handle, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
    if (result == PAM_SUCCESS) {
        result = ::pam_acct_mgmt(handle, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
    }
    // The account checked must be the one named: a module that answered for another user is not
    // what the administrators' group is checked for.
    const void* user = nullptr;
    if (result == PAM_SUCCESS && (::pam_get_item(handle, PAM_USER, &user) != PAM_SUCCESS || user == nullptr ||
                                  account != static_cast<const char*>(user))) {
        result = PAM_AUTH_ERR;
    }
    ::pam_end(handle, result);
    return result == PAM_SUCCESS;
}

} // namespace fenmarl::authorization
