/** One glyph in the public icon-set JSON form. */
export interface IconGlyph {
  body: string;
  width?: number;
  height?: number;
  left?: number;
  top?: number;
  rotate?: number;
  hFlip?: boolean;
  vFlip?: boolean;
  hidden?: boolean;
}

export interface IconAlias extends Omit<IconGlyph, 'body'> {
  parent: string;
}

/** An icon collection in the public icon-set JSON form. */
export interface IconCollection {
  prefix: string;
  icons: Record<string, IconGlyph>;
  aliases?: Record<string, IconAlias>;
  width?: number;
  height?: number;
  left?: number;
  top?: number;
  categories?: Record<string, string[]>;
  info?: { name?: string; palette?: boolean; [key: string]: unknown };
}

export interface ResolvedIcon {
  body: string;
  width: number;
  height: number;
  left: number;
  top: number;
  rotate: number;
  hFlip: boolean;
  vFlip: boolean;
}
