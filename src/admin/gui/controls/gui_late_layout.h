#pragma once
// Flex lists and menu bars know their size only once their widget exists, and
// the widget is made while the page is being placed: the page is laid out once
// more afterwards, from the event loop, while the element and its widget last.
class QObject;
class guiHtml;

void guiControl_relayoutSoon(guiHtml* element, QObject* widget);
