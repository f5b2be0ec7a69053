import { describe, expect, it } from 'vitest';
import JSZip from 'jszip';
import { findEmbeddedThumbnail, fitWidthScale, officeMetadata, tileIconPx, xmlField, xmlNumberField, zoomIn } from './office-package';
import { clearOfficeThumbnailCacheForTests, loadOfficeThumbnail, NO_THUMBNAIL } from './office-thumbnail';
import { routeDocumentClick, sanitizeRenderedDocument } from './sanitize';

async function pkg(files: Record<string, string | Uint8Array>): Promise<Uint8Array> {
  const zip = new JSZip();
  for (const [name, data] of Object.entries(files)) zip.file(name, data);
  return zip.generateAsync({ type: 'uint8array' });
}

describe('document properties', () => {
  it.each([
    ['<dc:title>Report</dc:title>', 'title', 'Report'],
    ['<TITLE xml:lang="en"> Spaced </TITLE>', 'title', 'Spaced'],
    ['<cp:x/><dc:creator><![CDATA[A & B]]></dc:creator>', 'creator', 'A & B'],
    ['<dc:creator>Tom &amp; Jerry &#233;</dc:creator>', 'creator', 'Tom & Jerry é'],
    ['<dc:title>  </dc:title>', 'title', undefined],
    ['<dc:titles>no</dc:titles>', 'title', undefined],
  ])('%s', (xml, name, want) => {
    expect(xmlField(xml, name)).toBe(want);
  });

  it('numbers are base-10 integers, anything else is absent', () => {
    expect(xmlNumberField('<Pages>12</Pages>', 'Pages')).toBe(12);
    expect(xmlNumberField('<Pages>twelve</Pages>', 'Pages')).toBeUndefined();
  });

  it('reads Word and PowerPoint fields; slides are counted from the package when app.xml has none', async () => {
    const core = '<cp:coreProperties xmlns:dc="x"><dc:title>T</dc:title><dc:creator>Ann</dc:creator></cp:coreProperties>';
    const word = await pkg({
      'docProps/core.xml': core,
      'docProps/app.xml': '<Properties><Pages>3</Pages><Words>250</Words></Properties>',
    });
    expect(await officeMetadata('docx', word)).toEqual({ pageCount: 3, wordCount: 250, title: 'T', author: 'Ann' });
    const slides = await pkg({
      'docProps/app.xml': '<Properties/>',
      'ppt/slides/slide1.xml': '<a/>',
      'ppt/slides/slide2.xml': '<a/>',
      'ppt/slides/_rels/slide1.xml.rels': '<r/>',
    });
    expect(await officeMetadata('pptx', slides)).toEqual({ slideCount: 2 });
    expect(await officeMetadata('docx', new Uint8Array([1, 2, 3]))).toEqual({});
  });
});

describe('office thumbnails', () => {
  it.each([
    [['docProps/thumbnail.png', 'docProps/thumbnail.jpeg'], 'docProps/thumbnail.jpeg', 'image/jpeg'],
    [['word/document.xml', 'docProps/Thumbnail.PNG'], 'docProps/Thumbnail.PNG', 'image/png'],
    [['docProps/thumbnail.wmf'], null, null],
  ])('%j', (names, name, type) => {
    const got = findEmbeddedThumbnail(names);
    expect(got?.name ?? null).toBe(name);
    expect(got?.type ?? null).toBe(type);
  });

  it('a package without a picture caches "none" and is not read again', async () => {
    clearOfficeThumbnailCacheForTests();
    const bytes = await pkg({ 'word/document.xml': '<w/>' });
    let reads = 0;
    const read = async () => (reads++, bytes);
    const f = { name: 'a.docx', path: '/a.docx', modified: 5 };
    expect(await loadOfficeThumbnail(f, { read })).toBe(NO_THUMBNAIL);
    expect(await loadOfficeThumbnail(f, { read })).toBe(NO_THUMBNAIL);
    expect(reads).toBe(1);
    await loadOfficeThumbnail({ ...f, modified: 6 }, { read });
    expect(reads).toBe(2);
  });
});

describe('viewer arithmetic', () => {
  it('zoom stops at 3; fit width uses 816 px when the page cannot be measured', () => {
    let s = 1;
    for (let i = 0; i < 10; i++) s = zoomIn(s);
    expect(s).toBe(3);
    expect(fitWidthScale(864, undefined)).toBe(1);
    expect(fitWidthScale(0, 800)).toBe(1);
    expect(fitWidthScale(100, 800)).toBe(0.25);
    expect(tileIconPx(100)).toBe(55);
    expect(tileIconPx(24)).toBe(16);
  });
});

describe('rendered document cleaning', () => {
  const hostile = () => {
    const root = document.createElement('div');
    root.innerHTML = [
      '<a id="js" href="javascript:alert(1)">js</a>',
      '<a id="file" href="file:///etc/passwd">file</a>',
      '<a id="empty" href="">empty</a>',
      '<a id="web" href="https://example.org/x" target="_blank">web</a>',
      '<a id="mail" href="mailto:a@example.org">mail</a>',
      '<a id="anchor" href="#part2">to part 2</a>',
      '<img id="remote" src="http://example.org/track.png" onerror="alert(1)">',
      '<img id="local" src="blob:https://x/1">',
      '<svg><image id="svgimg" href="file:///x.png"></image></svg>',
      '<p id="styled" style="background: url(http://x/y.png); color: red">t</p>',
      '<script>window.__ran = true</script><iframe srcdoc="x"></iframe><object data="x"></object>',
      '<h2 id="part2">Part 2</h2>',
      '<style id="sheet">@import url(http://x/a.css); .docx p { background: url("https://x/b.png") } @font-face { src: url(blob:https://x/f) }</style>',
    ].join('');
    sanitizeRenderedDocument(root);
    return root;
  };

  it('keeps only http, https and mailto targets and pictures from the package', () => {
    const root = hostile();
    const href = (id: string) => root.querySelector(`#${id}`)!.getAttribute('href');
    expect([href('js'), href('file'), href('empty'), href('web'), href('mail'), href('anchor')]).toEqual([
      null,
      null,
      null,
      'https://example.org/x',
      'mailto:a@example.org',
      null,
    ]);
    expect(root.querySelector('#web')!.hasAttribute('target')).toBe(false);
    expect(root.querySelector('#remote')!.getAttribute('src')).toBeNull();
    expect(root.querySelector('#remote')!.getAttribute('onerror')).toBeNull();
    expect(root.querySelector('#local')!.getAttribute('src')).toBe('blob:https://x/1');
    expect(root.querySelector('#svgimg')!.getAttribute('href')).toBeNull();
    expect(root.querySelector('#styled')!.getAttribute('style')).not.toContain('http');
    expect(root.querySelector('script, iframe, object')).toBeNull();
    const sheet = root.querySelector('#sheet')!.textContent!;
    expect(sheet).not.toMatch(/@import|url\(\s*["']?https?:/);
    expect(sheet).toContain('url(blob:https://x/f)');
  });

  it('sends link clicks to the opener and follows in-document anchors', () => {
    const root = hostile();
    document.body.append(root);
    const opened: string[] = [];
    let scrolled = false;
    (root.querySelector('#part2') as HTMLElement).scrollIntoView = () => void (scrolled = true);
    root.addEventListener('click', (e) => routeDocumentClick(e, root, (u) => opened.push(u)));
    for (const id of ['js', 'file', 'web', 'mail', 'anchor']) {
      const event = new MouseEvent('click', { bubbles: true, cancelable: true });
      root.querySelector(`#${id}`)!.dispatchEvent(event);
      expect(event.defaultPrevented).toBe(true);
    }
    expect(opened).toEqual(['https://example.org/x', 'mailto:a@example.org']);
    expect(scrolled).toBe(true);
    root.remove();
  });
});
