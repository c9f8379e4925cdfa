#pragma once
// The gui plug-in's answer to what its elements ask of the layers above them
// (element/gui_page_services.h): the parser, the picture loader, the page
// filters and the GuiWindow class.

// Installs them; called when the component is made, again at no cost.
void guiPluginServices_install();
