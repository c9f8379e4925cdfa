#pragma once
/* Reading and changing one-line directives. Queries return new lists of
 * copies (LinesFree); a new-line list handed to an edit is consumed. */

#include "config/config_file.h"

#ifdef __cplusplus
extern "C" {
#endif

ConfigLine *HTTPDGetRules(ConfigFile *config, int id);
/* ids: an array ended by 0. */
ConfigLine *HTTPDGetMultiRules(ConfigFile *config, const int *ids);
ConfigLine *HTTPDGetRulesWithNFields(ConfigFile *config, int id, int n);
ConfigLine *HTTPDGetUserMethodRules(ConfigFile *config, int id);
ConfigLine *HTTPDRemoveRules(ConfigFile *config, int id, ConfigLine *list);
void HTTPDReplaceRules(ConfigFile *config, int id, ConfigLine *list, int all_files);
void HTTPDReplaceRulesWithNFields(ConfigFile *config, int id, int n, ConfigLine *list, int all_files);
void HTTPDAddRules(ConfigFile *config, int id, ConfigLine *list);
int SearchForDirective(const char *name, const char *value, int n, ConfigFile *config);
/* A new text (free()), or null. */
char *SearchForHandler(const char *name, const char *value, int n, ConfigFile *config);
int ParseTimeSpec(const char *text, int *hours, int *minutes, int *seconds);

/* Number of fields of a line, a comment not counted. */
int HTTPDFieldCount(const char *line);

#ifdef __cplusplus
}
#endif
