// Types of the entry module that the documentation build serves under "@korvel/documentation".
declare module '@korvel/documentation' {
  export interface PackageDocPage {
    slug: string;
    aliases: string[];
    href: string;
    title: string;
    description: string;
    hidden: boolean;
    filePath: string;
    order?: number;
    icon?: string;
    aiDisclosure: boolean;
  }
  export interface PackageDocSection {
    id: string;
    title: string;
    order: number;
    icon: string;
    pages: PackageDocPage[];
    sections: PackageDocSection[];
    indexPage?: PackageDocPage;
  }
  export interface PackageDocSet {
    id: 'korvel' | 'korvel-developer';
    title: string;
    productSite: string;
    schemaVersion: number;
    rootDir: string;
    home: PackageDocPage;
    looseTopPages: PackageDocPage[];
    sections: PackageDocSection[];
    pagesBySlug: Record<string, PackageDocPage>;
    aliasesBySlug: Record<string, string>;
    flatPageOrder: PackageDocPage[];
  }
  export const manifest: { korvel: PackageDocSet; 'korvel-developer': PackageDocSet };
  export function loadPage(setId: string, pageId: string): Promise<{ markdown: string }>;
  export const assetUrls: Readonly<Record<string, string>>;
}
