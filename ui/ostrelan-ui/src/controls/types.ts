export type ButtonVariant = 'primary' | 'secondary' | 'outline' | 'danger' | 'ghost' | 'link';

export interface RadioOption {
  value: string;
  label: string;
  icon?: string;
  description?: string;
  disabled?: boolean;
}

export interface ButtonGroupItem {
  id?: string;
  label: string;
  icon?: string;
  iconOnly?: boolean;
  onclick?: (event: MouseEvent) => void;
  active?: boolean;
  disabled?: boolean;
  loading?: boolean;
  title?: string;
  type?: 'button' | 'submit' | 'reset';
}

export interface FormFieldControlProps {
  id: string;
  'aria-describedby'?: string;
  'aria-invalid'?: 'true';
  'aria-required'?: 'true';
}
