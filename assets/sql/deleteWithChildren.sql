DELETE FROM {{TableName}}
WHERE {{FieldChild}} IN (
    SELECT {{FieldChild}} FROM {{TableName}} WHERE {{FieldParent}} = '{{Id}}'
);