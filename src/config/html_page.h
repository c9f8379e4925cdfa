#pragma once
/* Page templates from the web library's catalogues ("HTMLForm" 2,
 * "htmlprox" 3) and the generators that turn configuration lines into the
 * HTML items of a template's "%s" slots. Everything prints on standard
 * output. Texts from the configuration are HTML-escaped. */

#include "config/config_file.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct FormListEntry {
    const char *name;
    int bundle;
    int id;
} FormListEntry;

#define FORMLIST_COUNT 137
extern const FormListEntry formList[FORMLIST_COUNT];

#define PAGE_TEMPLATE_LINES 500
/* line[k] is line k + 1 of the page; an empty text ends the page. */
typedef struct PageTemplate {
    const char *line[PAGE_TEMPLATE_LINES];
} PageTemplate;

int FindHtmlIndex(const char *name);
int IndexFromHtmlName(const char *name);
/* Upper-cases the name in place; a new template (free()), or null. */
PageTemplate *GetHtmlPage(char *name);
/* Prints the line with the item (the empty text without one) in its first
 * "%s"; "%%" prints "%". The line is never used as a printf format. */
int GenHtmlLine(const char *line, const char *item);

void GenOptionString(const char *line, int low, int high, int selected);
void GenOptionList(const char *line, const char *directive, const char *choices, const char *default_value,
                   ConfigFile *config);
void GenCheckedSettingOnOff(const char *line, const char *directive, int on, int default_value, ConfigFile *config);
void GenSingleCheckedSetting(const char *line, const char *spec, const char *value, int default_value, int field,
                             const char *mark, ConfigFile *config);
void GenCheckedSetting(const char *line, const char *spec, const char *value, int default_value, int field,
                       const char *mark, ConfigFile *config);
void GenTextField(const char *line, const char *directive, int n, int rest, const char *default_value,
                  ConfigFile *config);
// A path that is the directive's one value: the rest of its last line from
// field 2, without the line end and the blanks before it, so that a path with
// a blank is shown whole and an unchanged post leaves the line as it is.
void GenPathField(const char *line, const char *directive, const char *default_value, ConfigFile *config);
void GenTextFieldDirectiveWithNFields(const char *line, const char *directive, int count, int n, int rest,
                                      const char *default_value, ConfigFile *config);
void GenMultiDirectiveText(const char *line, const char *directive, int n, ConfigFile *config);
int GenTableItems(const char *line, const char *directive, int columns, int skip_name, ConfigFile *config);
int GenMultiTableItems(const char *line, const char *names, int columns, int skip_name, ConfigFile *config);
int GenAPITableItems(const char *line, const char *names, ConfigFile *config);
int GenMethTableItems(const char *line, ConfigFile *config);
int GenProtectTableItems(const char *line, ConfigFile *config);
int GenCacheURLTableItems(const char *line, ConfigFile *config);
int GenSocksTableItems(const char *line, ConfigFile *config);
int GenMemberTableItems(const char *line, ConfigFile *config);
int GenPicsFilterTableItems(const char *line, ConfigFile *config);
int GenPicsFilterSubTableItems(const char *line, const char *rule_name, const char *subdirective, ConfigFile *config);

#ifdef __cplusplus
}
#endif
