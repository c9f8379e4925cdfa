#pragma once
// The security toolkit's entry points as the SSL plug-in loaded them, shared
// by its client (origin) and server (listener) halves. Internal to http/.

namespace rez_library_ssl {

// In the order they are looked up.
struct Toolkit {
    int (*environment_open)(void **);
    int (*environment_close)(void **);
    int (*environment_init)(void *);
    int (*secure_soc_open)(void *, void **);
    int (*secure_soc_init)(void *);
    int (*secure_soc_close)(void **);
    int (*secure_soc_read)(void *, void *, int, int *);
    int (*secure_soc_write)(void *, const void *, int, int *);
    int (*set_buffer)(void *, int, const char *, int);
    int (*get_buffer)(void *, int, const char **, int *);
    int (*set_numeric)(void *, int, int);
    int (*get_numeric)(void *, int, int *);
    int (*set_enum)(void *, int, int);
    int (*get_enum)(void *, int, int *);
    int (*set_callback)(void *, int, const void *);
    int (*get_cert_info)(void *, int, const void **, int *);
    const char *(*strerror)(int);
};

// Null until HTTROkit_load succeeded.
Toolkit *LoadedToolkit();
// The environments HTTROkit_init set up; null when theirs failed.
void *ServerEnvironment();
void *ClientEnvironment();
// 0 when HTTROkit_setOriginVerify(0) asked for unchecked origins.
int OriginVerify();

// The toolkit's "invalid environment or handle" code, also the plug-in's answer without one.
constexpr int kInvalidEnvironment = 1;

// Toolkit attribute and value numbers the plug-in uses.
constexpr int kAttrKeyringFile = 201;
constexpr int kAttrCertLabel = 203;
constexpr int kAttrKeyringStash = 204;
constexpr int kAttrV2CipherSpecs = 205;
constexpr int kAttrV3CipherSpecs = 206;
constexpr int kAttrProtocol = 207;
constexpr int kAttrCipher = 208;
constexpr int kAttrSessionId = 209;
constexpr int kAttrPeerHost = 210;
constexpr int kAttrPkcs11Token = 212;
constexpr int kAttrPkcs11Password = 213;
constexpr int kAttrCrlServer = 214;
constexpr int kAttrCrlUser = 215;
constexpr int kAttrCrlPassword = 216;
constexpr int kAttrQosData = 217;
constexpr int kAttrFd = 300;
constexpr int kAttrV2Timeout = 301;
constexpr int kAttrV3Timeout = 302;
constexpr int kAttrCrlNumber = 303;
constexpr int kAttrCrlPort = 304;
constexpr int kAttrSslV2 = 401;
constexpr int kAttrSessionType = 402;
constexpr int kAttrSslV3 = 403;
constexpr int kAttrTls = 404;
constexpr int kAttrSessionState = 405;
constexpr int kAttrCrlRequired = 406;
constexpr int kAttrCard1 = 410;
constexpr int kAttrCard2 = 411;
constexpr int kAttrSystemTrust = 412;
constexpr int kAttrPartnerCheck = 413;
constexpr int kCertInfoLocal = 600;
constexpr int kCertInfoPartner = 601;
constexpr int kAttrIoHooks = 800;
constexpr int kSslV2Off = 503;
constexpr int kSslV3Off = 506;
constexpr int kTlsOn = 512;
constexpr int kCard1On = 519;
constexpr int kCard1Off = 520;
constexpr int kCard2On = 521;
constexpr int kCard2Off = 522;
constexpr int kCrlRequiredOn = 516;
constexpr int kSystemTrustOn = 524;
constexpr int kPartnerCheckOff = 526;
constexpr int kSessionResumed = 514;

// Certificate element kinds.
constexpr int kCertBase64 = 1;
constexpr int kCertPrintableDn = 9;
constexpr int kCertValidTo = 24;
constexpr int kCertFingerprint = 25;

}  // namespace rez_library_ssl
