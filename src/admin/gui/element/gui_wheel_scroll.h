#pragma once
// The wheel over a page: it moves the scroll bar of the innermost element under
// the pointer that can still scroll that way, else of the next one out, up to
// the page itself; the bar's change scrolls the element as a drag would. A
// horizontal wheel, or the wheel with Shift held, scrolls sideways.
class QWheelEvent;
class guiHtml;

// True when a bar moved.
bool guiWheel_scroll(guiHtml* root, const QWheelEvent& event);
