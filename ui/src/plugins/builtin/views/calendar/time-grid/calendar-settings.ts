// Geometry and resolution of the calendar's hour-by-hour grid.

/** Height of one hour of the grid. */
export const CALENDAR_PIXELS_PER_HOUR = 48;
/** Greatest height of a band's content before it scrolls. */
export const CALENDAR_BAND_MAX_HEIGHT_PX = 120;
/** Drop and stacking resolution, in minutes. */
export const CALENDAR_DRAG_SNAP_MINUTES = 15;
/** Vertical offset between chips of the same 15-minute slot. */
export const CALENDAR_TIMED_CHIP_STACK_OFFSET_PX = 4;
/** Height of one chip row in a band, and the band's padding. */
export const CALENDAR_BAND_ROW_PX = 28;
export const CALENDAR_BAND_PADDING_PX = 8;
/** Width of the hour axis and of the bands' gutter. */
export const CALENDAR_GUTTER_PX = 48;
