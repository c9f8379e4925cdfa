/*
 * Builds environment handles in a fixed order of open, set attributes and initialise, where the
 * first nonzero status skips the steps after it.
 */
#include "rings.h"

namespace trokit_test {

tro_handle MakeEnvironment(const std::function<int(tro_handle)>& configure, int* status) {
    tro_handle env = nullptr;
    *status = tro_environment_open(&env);
    if (*status != 0) return nullptr;
    *status = configure(env);
    if (*status == 0) *status = tro_environment_init(env);
    return env;
}

tro_handle RingEnvironment(int role) {
    const Rings& rings = Rings::Get();
    int status = 0;
    tro_handle env = MakeEnvironment(
        [&](tro_handle h) {
            int s = tro_attribute_set_buffer(h, TRO_ATTR_KEYRING_FILE, rings.good.c_str(), 0);
            if (s == 0) s = tro_attribute_set_buffer(h, TRO_ATTR_KEYRING_PASSWORD, kRingPassword, 0);
            // Role 0 skips this call, so the session type stays as tro_environment_open left it.
            if (s == 0 && role != 0) s = tro_attribute_set_enum(h, TRO_ATTR_SESSION_TYPE, role);
            return s;
        },
        &status);
    return status == 0 ? env : nullptr;
}

}  // namespace trokit_test
