// Presses that do not close an icon picker panel although they land outside it: the collection list
// and the colour picker open their own overlays on the document body.
export function pressKeepsIconPickerOpen(target: EventTarget | null): boolean {
  const el = target instanceof Element ? target : null;
  return !!el?.closest('[role="listbox"], [role="presentation"], .color-picker-trigger__panel');
}
