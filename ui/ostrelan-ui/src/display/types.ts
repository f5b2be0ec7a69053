export type BadgeColor = 'red' | 'orange' | 'yellow' | 'green' | 'cyan' | 'blue' | 'purple' | 'pink' | 'gray';

/** An extra header button of a collapsible section. */
export interface SectionButton {
  icon?: string;
  title?: string;
  label?: string;
  onclick?: (event: MouseEvent) => void;
  showWhenCollapsed?: boolean;
  disabled?: boolean;
}
