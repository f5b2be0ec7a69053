import { describe, expect, it } from 'vitest';
import {
  applyHistoryNavigated,
  canGoBack,
  canGoForward,
  classifyUrl,
  normalizeWebBrowserState,
  parseSubmittedHttpUrl,
  visitDisposition,
  webBrowserCenterTabIdentity,
  webBrowserTabTitle,
  webBrowserWebviewLabel,
} from './web-browser.logic';

describe('web browser addresses', () => {
  it.each([
    ['localhost:3000', 'http://localhost:3000'],
    ['[::1]:8080/x', 'http://[::1]:8080/x'],
    ['127.0.0.1', 'http://127.0.0.1'],
    ['example.org/docs', 'https://example.org/docs'],
    ['HTTPS://Example.org', 'HTTPS://Example.org'],
    ['  https://a.b/c  ', 'https://a.b/c'],
    ['mailto:x@y.z', null],
    ['tel:+123', null],
    ['file:///etc/passwd', null],
    ['about:blank', null],
    ['', null],
    ['has space.org', null],
  ])('the address field takes %j as %j', (typed, url) => {
    expect(parseSubmittedHttpUrl(typed)).toBe(url);
  });

  it('classifies and routes links', () => {
    expect(classifyUrl('about:config')).toBe('blank');
    expect(classifyUrl('ftp://x/')).toBe('other');
    expect(visitDisposition('mailto:a@b.c')).toBe('os');
    expect(visitDisposition('tel:1')).toBe('os');
    expect(visitDisposition('example.org')).toBe('web-browser');
    expect(visitDisposition('file:///x')).toBe('reject');
    expect(visitDisposition('javascript:alert(1)')).toBe('reject');
  });

  it('labels, titles and identities', () => {
    expect(webBrowserWebviewLabel('a.b c/d:e_f-g')).toBe('wb-a-b-c/d:e_f-g');
    expect(normalizeWebBrowserState(null)).toEqual({ url: '', title: '' });
    expect(normalizeWebBrowserState({ url: 'https://x/', title: 3 })).toEqual({ url: 'https://x/', title: '' });
    expect(webBrowserTabTitle({ url: '', title: '' })).toBe('Web Browser');
    expect(webBrowserTabTitle({ url: 'https://docs.example.org/a', title: ' ' })).toBe('docs.example.org');
    expect(webBrowserTabTitle({ url: 'https://x/', title: ' Page ' })).toBe('Page');
    expect(webBrowserCenterTabIdentity({ url: ' https://x/ ', title: '' })).toBe('https://x/');
    expect(webBrowserCenterTabIdentity({ url: '', title: '' })).toBeNull();
  });
});

describe('web browser history', () => {
  it('follows the page: new pages, back and forward, titles', () => {
    let h = applyHistoryNavigated(undefined, 'https://a/', '');
    h = applyHistoryNavigated(h, 'https://a/', 'A');
    h = applyHistoryNavigated(h, 'https://b/', '');
    expect(h).toEqual({ urls: ['https://a/', 'https://b/'], index: 1, title: 'A' });
    h = applyHistoryNavigated(h, 'https://b/', 'B');
    h = applyHistoryNavigated(h, 'https://a/', '');
    expect(h.index).toBe(0);
    expect(canGoBack(h)).toBe(false);
    expect(canGoForward(h)).toBe(true);
    h = applyHistoryNavigated(h, 'https://b/', '');
    expect(h.urls).toHaveLength(2);
    expect(h.index).toBe(1);
    h = applyHistoryNavigated(h, 'https://a/', '');
    h = applyHistoryNavigated(h, 'https://c/', '');
    expect(h.urls).toEqual(['https://a/', 'https://c/']);
    h = applyHistoryNavigated(h, 'about:blank', 'T');
    expect(h.urls).toEqual(['https://a/', 'https://c/']);
    expect(h.title).toBe('T');
    expect(applyHistoryNavigated(undefined, 'about:blank', '')).toEqual({ urls: [], index: 0, title: '' });
  });
});
