// The UI kit. Importing it loads the base stylesheet (token defaults, derived tokens, shared styles);
// it registers no icons and applies no theme by itself.
import './styles/base.css';
import './styles/scheme-defaults.css';

export * from './theme';
export * from './sizes';
export * from './icons';
export * from './overlay';
export * from './menu';
export * from './controls';
export * from './display';
export * from './data';
