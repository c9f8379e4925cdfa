/* The comparison sub-agent for the walk benchmark: the same table as the DPI
 * test sub-agent (SUBTREE.1.i = INTEGER i, i = 1..COUNT), served over AgentX
 * with net-snmp's agent library.
 *   agentx_table_subagent SOCKET COUNT
 * Prints "READY" once registered. */
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Serves a read-only integer table as an AgentX sub-agent. Startup registers one handler with the
   agent library, and the main loop then lets the library call it for each batch of requests. GET
   checks the exact name, while GETNEXT asks a helper for the following index and rewrites the
   binding's name and value. Both rely on the object count read from the command line before
   registration, and the loop runs until a signal clears the shared flag. */
static const oid table_oid[] = {1, 3, 6, 1, 4, 1, 99998, 1, 1};
/* Must equal the number of arcs in table_oid, since name[TABLE_LENGTH] is read as the row index.
   An enum constant can also size an array in C. */
enum { TABLE_LENGTH = 9 };
static long object_count;
/* Volatile makes the main loop reread the flag, and sig_atomic_t lets the handler store it in one
   piece. */
static volatile sig_atomic_t keep_running = 1;

static void stop_running(int signal_number) {
    (void)signal_number;
    keep_running = 0;
}

/* Index of the first object after `name`, or 0 when there is none. */
static long next_index(const oid* name, size_t length) {
    /* Comparing at most nine arcs sorts a name before, inside or after the table. With 100
       objects, the table's own name gives 1, a name ending in 4 gives 5, and 100 gives 0. */
    const int order = snmp_oid_compare(name, length < TABLE_LENGTH ? length : TABLE_LENGTH, table_oid, TABLE_LENGTH);
    if (order < 0 || (order == 0 && length <= TABLE_LENGTH)) return object_count > 0 ? 1 : 0;
    if (order > 0) return 0;
    const long index = (long)name[TABLE_LENGTH] + 1;
    return index <= object_count ? index : 0;
}

static int table_handler(netsnmp_mib_handler* handler, netsnmp_handler_registration* registration,
                         netsnmp_agent_request_info* info, netsnmp_request_info* requests) {
    (void)handler;
    (void)registration;
    for (netsnmp_request_info* request = requests; request; request = request->next) {
        netsnmp_variable_list* binding = request->requestvb;
        oid name[TABLE_LENGTH + 1];
        memcpy(name, table_oid, sizeof table_oid);
        if (info->mode == MODE_GET) {
            /* The length test comes first, so the index arc is read only from a name that has one. */
            const int inside = binding->name_length == TABLE_LENGTH + 1 &&
                               snmp_oid_compare(binding->name, TABLE_LENGTH, table_oid, TABLE_LENGTH) == 0 &&
                               binding->name[TABLE_LENGTH] >= 1 && (long)binding->name[TABLE_LENGTH] <= object_count;
            if (!inside) {
                netsnmp_set_request_error(info, request, SNMP_NOSUCHINSTANCE);
                continue;
            }
            long value = (long)binding->name[TABLE_LENGTH];
            snmp_set_var_typed_value(binding, ASN_INTEGER, &value, sizeof value);
        } else if (info->mode == MODE_GETNEXT) {
            long index = next_index(binding->name, binding->name_length);
            if (index == 0) continue; /* past the table: the agent goes on to the next subtree */
            name[TABLE_LENGTH] = (oid)index;
            snmp_set_var_objid(binding, name, TABLE_LENGTH + 1);
            snmp_set_var_typed_value(binding, ASN_INTEGER, &index, sizeof index);
        } else {
            netsnmp_set_request_error(info, request, SNMP_ERR_NOTWRITABLE);
        }
    }
    return SNMP_ERR_NOERROR;
}

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: %s SOCKET COUNT\n", argv[0]);
        return 2;
    }
    object_count = atol(argv[2]);
    netsnmp_ds_set_boolean(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_ROLE, 1);
    netsnmp_ds_set_string(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_X_SOCKET, argv[1]);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_READ_CONFIGS, 1);
    snmp_disable_log();
    init_agent("agentx-table");
    netsnmp_handler_registration* registration = netsnmp_create_handler_registration(
        "benchTable", table_handler, table_oid, TABLE_LENGTH - 1, HANDLER_CAN_RONLY);
    /* Leaving before READY is printed lets a waiting parent see that startup failed. */
    if (netsnmp_register_handler(registration) != MIB_REGISTERED_OK) return 1;
    init_snmp("agentx-table");
    signal(SIGTERM, stop_running);
    signal(SIGINT, stop_running);
    printf("READY\n");
    /* Output to a pipe is block buffered, so without the flush the waiting parent would not see
       READY. */
    fflush(stdout);
    while (keep_running) agent_check_and_process(1);
    snmp_shutdown("agentx-table");
    return 0;
}
