/* A key-management library that lacks its last entry point
 * (TROKM_GetDefaultKeyItem): the daemon must refuse it before calling any. */
int TROKM_Init(void) { return 0; }
int TROKM_CreateNewKeyDb(void) { return 3; }
int TROKM_OpenKeyDb(void) { return 3; }
int TROKM_CloseKeyDb(void) { return 0; }
int TROKM_GetMaxCryptoKeySize(void) { return 0; }
int TROKM_StoreCACert(void) { return 3; }
int TROKM_CreateNewCertReq(void) { return 3; }
void TROKM_Free(void) {}
int TROKM_IssueCert(void) { return 3; }
int TROKM_ReceiveCert(void) { return 3; }
int TROKM_DeleteKey(void) { return 3; }
int TROKM_SetDefaultKeyByLabel(void) { return 3; }
int TROKM_InsertKey(void) { return 3; }
int TROKM_ChangeKeyDbPwd(void) { return 3; }
