INSERT INTO {{TableName}}({{FieldParent}}, {{FieldChild}}, {{FieldDepth}}, {{FieldCreateAt}})
SELECT t.{{FieldParent}}, '{{NewChild}}', t.{{FieldDepth}}+1, '{{CreateAt}}'
FROM {{TableName}} AS t
WHERE t.{{FieldChild}} = '{{ParentId}}'
UNION ALL
SELECT '{{NewChild}}', '{{NewChild}}', 0, '{{CreateAt}}';