#pragma once
/* The router's administration port: 8-character decimal headers, short text
 * replies, one client served at a time. */
#ifdef __cplusplus
extern "C" {
#endif

typedef struct ARACtrlPktHeader {
    int opcode;
    int cflag;
    int length;
} ARACtrlPktHeader;

typedef struct ARARespPktHeader {
    int result;
    int opcode;
    int length;
} ARARespPktHeader;

int chunkToInt(const char *text, int n);
int intToChunk(int value, char *buffer, int n);
int unpackARACtrlPktHeader(const char *text, int length, ARACtrlPktHeader *out);
int packARARespPktHeader(char *buffer, int size, const ARARespPktHeader *header);
void *startARListenerThread(void *port);
void startARAdminThread(int socket);
/* The port the listener uses for a configured one (6060 for 1024 and below). */
int getAdminListenPort(int configured);

void initPrefilterState(void);
int checkPrefilterState(void);
int setPrefilterState(int value);
void initOffloadState(void);
int checkOffloadState(void);
int setOffloadState(int value);

#ifdef __cplusplus
}
#endif
